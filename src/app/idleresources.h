#pragma once

namespace halcyra::app {

// What the sessions brought in, handed back once they have all gone and the
// panel is closed: the parsed Markdown, each window's scene-graph caches
// (glyph caches, pipelines and the textures of the chat's texts and layers),
// the JavaScript objects no view holds any more and the QML types no view
// uses, then the free pages of every heap arena. Main thread only.
void releaseIdleResources();

} // namespace halcyra::app
