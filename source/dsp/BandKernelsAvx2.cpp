// The AVX2 build of the band kernels: the same source as the baseline, compiled with -mavx2 (and
// no FMA), so four doubles (two bands, two channels) go through each instruction. Only called
// after the CPU has been found to support AVX2.
#if defined(__x86_64__) || defined(__i386__)
#ifndef __AVX2__
#error "BandKernelsAvx2.cpp must be compiled with -mavx2"
#endif
#ifdef __FMA__
#error "no FMA: fused multiply-adds would change the samples"
#endif
#define TZ_KERNEL_NS isa_avx2
#define TZ_KERNEL_NAME "avx2"
#include "dsp/BandKernelsImpl.h"
#endif
