// STUB: replaced by the noise implementation.
#include "noise/noise.h"
namespace noise {
const float GRADIENTS_2D[256] = {};
float noise_2d(int64_t, double, double) { return 0.0f; }
float _internal_noise_2d_unskewed_base(int64_t, double, double) { return 0.0f; }
float grad_2d(int64_t, int64_t, int64_t, float, float) { return 0.0f; }
int64_t fast_floor(double x) { return static_cast<int64_t>(x); }
float hash_noise(int64_t, int64_t, int64_t) { return 0.0f; }
}
