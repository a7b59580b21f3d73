// Veldo 3D: the whole public API.
#pragma once

#include "io/load3ds.h"
#include "io/texture.h"
#include "material/material.h"
#include "material/palette.h"
#include "raster/raster.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/submit.h"
#include "scene/matrix.h"
#include "scene/object.h"
#include "version.h"
