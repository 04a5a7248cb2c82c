// decanter: the stub at the front of every self-extracting archive.
#include "sfx/ExtractorApp.h"

int main(int argc, char** argv) {
    ExtractorApp app(argc, argv);
    return app.Run();
}
