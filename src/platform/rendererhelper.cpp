// The renderer question's helper: a small executable that loads the OpenGL
// driver, names its renderer on standard output and ends. It links Qt GUI
// alone, so asking costs the driver's load, not the app's whole link.
#include "graphicsrenderer.h"

int main(int argc, char *argv[])
{
    return halcyra::platform::answerRendererQuestion(argc, argv);
}
