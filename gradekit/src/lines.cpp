// Intercept, least-squares fit and intersection of plane lines.
#include "gradekit/gradekit.h"
