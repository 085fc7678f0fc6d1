#include "lib/icon_image.h"
