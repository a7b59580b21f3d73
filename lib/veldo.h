// Veldo 3D: the whole public API.
#pragma once

#include <veldo/io/load3ds.h>
#include <veldo/io/materials3ds.h>
#include <veldo/io/read_error.h>
#include <veldo/io/scene3ds.h>
#include <veldo/io/texture.h>
#include <veldo/material/material.h>
#include <veldo/material/palette.h>
#include <veldo/raster/raster.h>
#include <veldo/render/camera.h>
#include <veldo/render/frame.h>
#include <veldo/render/screen_colors.h>
#include <veldo/render/submit.h>
#include <veldo/scene/bounds.h>
#include <veldo/scene/matrix.h>
#include <veldo/scene/object.h>
#include <veldo/thread/thread_pool.h>
#include <veldo/version.h>
