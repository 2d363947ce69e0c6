/*
 * Asks the OpenGL driver for its renderer name through a throwaway offscreen context, and tells
 * from that name whether drawing is done in software.
 */
#include "graphicsrenderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace halcyra::platform {

std::optional<QString> openGLRenderer()
{
    QOffscreenSurface surface;
    surface.setFormat(QSurfaceFormat::defaultFormat());
    surface.create();
    QOpenGLContext context;
    context.setFormat(surface.format());
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return std::nullopt;
    std::optional<QString> renderer;
    // glGetString can return null, and then the answer is empty even though a context was made.
    if (const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER)))
        renderer = QString::fromUtf8(name);
    context.doneCurrent();
    return renderer;
}

bool drawsOnTheCpu(QStringView renderer)
{
    // Each name is matched as a case-insensitive substring.
    for (const QStringView name : {u"llvmpipe", u"softpipe", u"swrast", u"software rasterizer"}) {
        if (renderer.contains(name, Qt::CaseInsensitive))
            return true;
    }
    // OpenSWR names itself "SWR (LLVM …)".
    return renderer.startsWith(u"SWR ") || renderer == u"SWR";
}

} // namespace halcyra::platform
