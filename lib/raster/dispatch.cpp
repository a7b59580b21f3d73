// STUB: replaced by the dispatch and the fillers.
#include "raster/raster.h"
namespace veldo {
void drawFace(Camera*, const Face*) {}
}  // namespace veldo
