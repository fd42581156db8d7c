// Projected slope of a ground line through the camera foot point.
#include "gradekit/gradekit.h"
