// Refuses to build terrain where f32 and f64 arithmetic is not each operation rounded on
// its own. x87 arithmetic (FLT_EVAL_METHOD != 0) keeps extra bits in intermediate results,
// and the world that comes out is a different one.
#pragma once

#include <cfloat>

#if (defined(__i386__) || defined(__x86_64__)) && (!defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0)
#error "x87 arithmetic keeps extra bits and makes another world: build terrain with -msse2 -mfpmath=sse"
#endif
