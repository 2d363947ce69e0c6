#pragma once

#include <QImage>

namespace halcyra::ui::notch {

// A picture's sides kept off the powers of two. Mesa's llvmpipe (OpenGL where
// there is no graphics driver) compiles the shaders that sample a texture
// anew the first time a side of the texture is a power of two: a picture made
// again as an animation goes (the outline's, at each step of its corner
// radii) would set off such a compile, 20-70 ms of the render thread, on
// whichever frame happened to make it 32, 64 or 128 pixels. A row or column
// more, transparent and never shown (the nodes draw the picture's own
// pixels), keeps every picture on the shaders already made.
constexpr int offPowerOfTwo(int side)
{
    while (side > 0 && (side & (side - 1)) == 0)
        ++side;
    return side;
}

// `picture` as the texture is made of it: as it is, or with a transparent
// row or column more on the side that would be a power of two.
inline QImage offPowersOfTwo(const QImage &picture)
{
    const QSize sides(offPowerOfTwo(picture.width()), offPowerOfTwo(picture.height()));
    return sides == picture.size() ? picture : picture.copy(QRect(QPoint(0, 0), sides));
}

} // namespace halcyra::ui::notch
