// The band kernels' one source, compiled once per instruction set. The including file defines
// TZ_KERNEL_NS, the namespace that keeps each build's functions apart: nothing here may be shared
// between the builds (no function outside that namespace, nothing from the standard library
// that could be emitted out of line), or the linker could hand one build's code to the other.
//
// Only IEEE operations lane by lane (add, subtract, multiply, float <-> double conversion,
// comparisons, sign masking): the same results in 2-, 4- or 8-wide registers.

#ifndef TZ_KERNEL_NS
#error "define TZ_KERNEL_NS before including BandKernelsImpl.h"
#endif

#include "dsp/BandKernels.h"

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace bandkernels
{
namespace TZ_KERNEL_NS
{
    namespace
    {
        typedef double Double2 __attribute__ ((vector_size (16)));
        // One stereo frame, left then right; alignment 4 and may_alias let an interleaved float
        // buffer be read and written through Float2 pointers at any float boundary without
        // breaking aliasing rules.
        typedef float Float2 __attribute__ ((vector_size (8), aligned (4), may_alias));
        typedef double Double4 __attribute__ ((vector_size (32)));
        typedef float Float4 __attribute__ ((vector_size (16)));
        // 32-bit masks and bit views for the float vectors.
        typedef int Int4 __attribute__ ((vector_size (16)));
        // 64-bit lane masks for the double vectors: 0 means update the lane, -1 (all bits set)
        // means keep it.
        typedef long long Long4 __attribute__ ((vector_size (32)));
        // Eight bytes read as one double with only float alignment: twoFrames uses it to move a
        // frame's two floats in a single 64-bit load, bits unchanged.
        typedef double Double1u __attribute__ ((vector_size (8), aligned (4), may_alias));

// Four floats to four doubles and back in one instruction each where the registers are that
// wide (the compiler would otherwise convert two halves and join them); the same values.
#if defined(__AVX__)
#define TZ_TO_DOUBLE4(v) ((Double4) _mm256_cvtps_pd ((__m128) (v)))
#define TZ_TO_FLOAT4(v) ((Float4) _mm256_cvtpd_ps ((__m256d) (v)))
#else
#define TZ_TO_DOUBLE4(v) __builtin_convertvector((v), Double4)
#define TZ_TO_FLOAT4(v) __builtin_convertvector((v), Float4)
#endif

        // Two stereo frames side by side: left and right of the first, then of the second.
        inline Float4 twoFrames (const Float2* a, const Float2* b) noexcept
        {
            // Each frame's eight bytes go in as one double and the pair is reinterpreted, not
            // converted, so lanes 0 and 1 hold a's left and right and lanes 2 and 3 hold b's, bit
            // for bit.
            const Double2 both{ (*reinterpret_cast<const Double1u*> (a))[0],
                                (*reinterpret_cast<const Double1u*> (b))[0] };
            return (Float4) both;
        }

        // About 1/sqrt(2), so that encoding to mid/side and decoding back roughly restores the
        // input: l = 1, r = 0 gives mid = side ≈ 0.7071, and (mid + side) * msK ≈ 1.
        constexpr float msK = 0.70710677f;

        // Local copies of the header's helpers, so that this build never calls the other's.
        inline double tdf2 (BiquadSection& s, double x) noexcept
        {
            const double y = s.b0 * x + s.z1;
            // The new z1 uses the new output y, and the terms are evaluated in this order; any
            // regrouping would change the rounding and lose the bit-exact match with the header's
            // tdf2.
            s.z1 = s.b1 * x - s.a1 * y + s.z2;
            s.z2 = s.b2 * x - s.a2 * y;
            return y;
        }

        inline float runStages (BiquadSection* sections, int numStages, int firstSection, float x) noexcept
        {
            for (int k = 0; k < numStages; ++k)
                x = (float) tdf2 (sections[2 * k + firstSection], (double) x);
            return x;
        }

        inline float maxOf (float a, float b) noexcept // std::max (a, b)
        {
            // Returns a unless a < b, as std::max does, so a NaN in b leaves a (the running peak)
            // unchanged.
            return a < b ? b : a;
        }

        inline float absOf (float x) noexcept
        {
            // A compiler builtin rather than a library call, so nothing is emitted out of line
            // that the other build could share.
            return __builtin_fabsf (x);
        }

        inline void stepLevel (BandRun& run, float step) noexcept
        {
            // Called once per sample before that sample is filtered, so a level change spreads
            // over frames: level 0, target 1, step 0.25 gives 0.25, 0.5, 0.75, 1 on four samples,
            // then the level stays put.
            if (run.level != run.target)
            {
                const float d = run.target - run.level;
                run.level += d < -step ? -step : (step < d ? step : d); // std::clamp (d, -step, step)
            }
        }

        // --- Per-sub-block kernels -------------------------------------------------------------------

        // A stereo band's stages with left and right side by side: each lane computes exactly what the
        // scalar section would, and the memories stay in registers for the whole sub-block.
        template <int S> struct StereoFilter
        {
            // Stage k's coefficients and memories, lane 0 for the left path and lane 1 for the
            // right, taken from sections 2k and 2k + 1 as BandState lays them out.
            Double2 b0[(std::size_t) S], b1[(std::size_t) S], b2[(std::size_t) S], a1[(std::size_t) S],
                a2[(std::size_t) S], z1[(std::size_t) S], z2[(std::size_t) S];

            explicit StereoFilter (const BiquadSection* sec) noexcept
            {
                for (int k = 0; k < S; ++k)
                {
                    const auto& l = sec[2 * k];
                    const auto& r = sec[2 * k + 1];
                    b0[k] = Double2{ l.b0, r.b0 };
                    b1[k] = Double2{ l.b1, r.b1 };
                    b2[k] = Double2{ l.b2, r.b2 };
                    a1[k] = Double2{ l.a1, r.a1 };
                    a2[k] = Double2{ l.a2, r.a2 };
                    z1[k] = Double2{ l.z1, r.z1 };
                    z2[k] = Double2{ l.z2, r.z2 };
                }
            }

            // Only the memories go back; the coefficients are read, never changed, during a
            // sub-block.
            void storeTo (BiquadSection* sec) const noexcept
            {
                for (int k = 0; k < S; ++k)
                {
                    sec[2 * k].z1 = z1[k][0];
                    sec[2 * k + 1].z1 = z1[k][1];
                    sec[2 * k].z2 = z2[k][0];
                    sec[2 * k + 1].z2 = z2[k][1];
                }
            }

            Float2 process (Float2 in, float level) noexcept
            {
                Float2 y = in;
                for (int k = 0; k < S; ++k)
                {
                    // Each stage takes the float output of the previous one to double and rounds
                    // its result back to float, as runStages does for a single channel.
                    const Double2 x = __builtin_convertvector(y, Double2);
                    const Double2 yd = b0[k] * x + z1[k];
                    z1[k] = b1[k] * x - a1[k] * yd + z2[k];
                    z2[k] = b2[k] * x - a2[k] * yd;
                    y = __builtin_convertvector(yd, Float2);
                }
                // The band's level mixes the filtered signal against the unfiltered input in
                // float, one scalar level for both channels.
                return in + (y - in) * level;
            }
        };

        // Two consecutive stereo bands in one pass, the second one sample behind the first, so that
        // their recursions run side by side instead of one after the other.
        template <int SA, int SB> void stereoPair (BandRun& a, BandRun& b, Float2* lr, int len, float step) noexcept
        {
            StereoFilter<SA> fa (a.sections);
            StereoFilter<SB> fb (b.sections);
            // In iteration i band a filters frame i while b filters frame i - 1, which a finished
            // in the previous iteration; the two recursions do not depend on each other and can
            // overlap.
            for (int i = 0; i < len; ++i)
            {
                // Each band steps its level once per frame it processes, len times in all, so both
                // levels end where two separate passes would leave them.
                stepLevel (a, step);
                const Float2 ya = fa.process (lr[i], a.level);
                if (i > 0)
                {
                    stepLevel (b, step);
                    lr[i - 1] = fb.process (lr[i - 1], b.level);
                }
                // a's output for frame i is stored only after b has read frame i - 1, so b only
                // ever reads frames that a has already written.
                lr[i] = ya;
            }
            // b's last frame trails by one and is finished after the loop; this indexes lr[len -
            // 1], so the pair path expects len of at least one.
            stepLevel (b, step);
            lr[len - 1] = fb.process (lr[len - 1], b.level);
            fa.storeTo (a.sections);
            fb.storeTo (b.sections);
        }

        // One stereo band; when the band after it has dynamics, its detector listens to this band's
        // output in the same pass.
        template <int S>
        void stereoSingle (BandRun& a, Float2* lr, int len, float step, BiquadSection* nextDetector,
                           float& nextPeak) noexcept
        {
            StereoFilter<S> f (a.sections);
            if (nextDetector == nullptr)
            {
                for (int i = 0; i < len; ++i)
                {
                    stepLevel (a, step);
                    lr[i] = f.process (lr[i], a.level);
                }
            }
            else
            {
                float peak = 0.0f;
                // The next band's detector is copied so its memories stay in registers through the
                // loop, and written back once after it.
                BiquadSection det = *nextDetector;
                for (int i = 0; i < len; ++i)
                {
                    stepLevel (a, step);
                    const Float2 y = f.process (lr[i], a.level);
                    lr[i] = y;
                    // The detector hears this band's output as (left + right) * 0.5 in float,
                    // taken to double, exactly as detectorPeak would compute it from the written
                    // frames.
                    peak = maxOf (peak, absOf ((float) tdf2 (det, (double) ((y[0] + y[1]) * 0.5f))));
                }
                *nextDetector = det;
                // The largest detector magnitude of this sub-block, starting from zero; without a
                // detector nextPeak is left as the caller had it.
                nextPeak = peak;
            }
            f.storeTo (a.sections);
        }

        template <int SA> void stereoPairWith (BandRun& a, BandRun& b, Float2* lr, int len, float step) noexcept
        {
            // Stage counts 1 and 2 are taken as given; any other count runs three stages.
            switch (b.numStages)
            {
                case 1: stereoPair<SA, 1> (a, b, lr, len, step); break;
                case 2: stereoPair<SA, 2> (a, b, lr, len, step); break;
                default: stereoPair<SA, 3> (a, b, lr, len, step); break;
            }
        }

        void stereoBands (BandRun& a, BandRun* b, float* lrFloats, int len, float step, BiquadSection* nextDetector,
                          float& nextPeak) noexcept
        {
            // The interleaved floats are handled as frames; Float2's alignment of 4 and may_alias
            // are what let a float buffer be accessed this way.
            auto* lr = reinterpret_cast<Float2*> (lrFloats);
            // With a second band the pair kernel runs and no detector is fed: nextDetector and
            // nextPeak are not touched.
            if (b != nullptr)
            {
                switch (a.numStages)
                {
                    case 1: stereoPairWith<1> (a, *b, lr, len, step); break;
                    case 2: stereoPairWith<2> (a, *b, lr, len, step); break;
                    default: stereoPairWith<3> (a, *b, lr, len, step); break;
                }
                return;
            }
            switch (a.numStages)
            {
                case 1: stereoSingle<1> (a, lr, len, step, nextDetector, nextPeak); break;
                case 2: stereoSingle<2> (a, lr, len, step, nextDetector, nextPeak); break;
                default: stereoSingle<3> (a, lr, len, step, nextDetector, nextPeak); break;
            }
        }

        void midSideBand (BandRun& run, float* lr, int len, float step) noexcept
        {
            for (int i = 0; i < len; ++i)
            {
                stepLevel (run, step);
                const float l = lr[2 * i], r = lr[2 * i + 1];
                float mid = (l + r) * msK;
                float side = (l - r) * msK;
                // Only the chosen signal goes through the stages, those in sections 0, 2 and 4;
                // any mode other than mid filters the side.
                if (run.mode == params::StereoMode::mid)
                    mid = runStages (run.sections, run.numStages, 0, mid);
                else
                    side = runStages (run.sections, run.numStages, 0, side);
                const float lw = (mid + side) * msK;
                const float rw = (mid - side) * msK;
                // The decoded result is mixed against the original left and right, not against a
                // decoded dry signal, so level 0 leaves the input as it was despite msK's
                // rounding.
                lr[2 * i] = l + (lw - l) * run.level;
                lr[2 * i + 1] = r + (rw - r) * run.level;
            }
        }

        void monoBand (BandRun& run, float* x, int len, float step) noexcept
        {
            for (int i = 0; i < len; ++i)
            {
                stepLevel (run, step);
                // The same per-sample form as the stereo path on one channel, through sections 0,
                // 2 and 4.
                x[i] = x[i] + (runStages (run.sections, run.numStages, 0, x[i]) - x[i]) * run.level;
            }
        }

        float detectorPeak (BiquadSection& detector, const float* lr, const float* mono, int len) noexcept
        {
            BiquadSection det = detector;
            float peak = 0.0f;
            // Interleaved frames take precedence; mono is read only when lr is null.
            if (lr != nullptr)
                for (int i = 0; i < len; ++i)
                    peak = maxOf (peak, absOf ((float) tdf2 (det, (double) ((lr[2 * i] + lr[2 * i + 1]) * 0.5f))));
            else
                for (int i = 0; i < len; ++i)
                    peak = maxOf (peak, absOf ((float) tdf2 (det, (double) mono[i])));
            detector = det;
            // The peak over len samples starts from zero, so len 0 returns 0 and leaves the
            // detector's memories as they were.
            return peak;
        }

        // --- The wave kernel -------------------------------------------------------------------------
        // Two tasks with the same number of stages in one group: lanes 0 and 1 are the first task's
        // left and right, lanes 2 and 3 the second's (a lone task gets a partner that never runs).
        // Groups and detectors keep their memories in a small array the loop walks each iteration, so
        // the out-of-order core overlaps the independent recursions of all of them.
        template <int S> struct Group
        {
            Double4 b0[(std::size_t) S], b1[(std::size_t) S], b2[(std::size_t) S], a1[(std::size_t) S],
                a2[(std::size_t) S], z1[(std::size_t) S], z2[(std::size_t) S];
            // A task's level, the same for its two lanes and constant for the whole call.
            Float4 level;
            Float2* lrA;
            Float2* lrB;
            // Where each task's frames start and how many there are; for a lone task lenB is 0, so
            // lanes 2 and 3 never count as in range.
            int offA, lenA, offB, lenB;

            void load (const WaveTask& a, const WaveTask* b) noexcept
            {
                // A lone task pairs with itself, so the spare lanes hold real coefficients and a
                // valid pointer; they compute but are never stored.
                const WaveTask& bb = b != nullptr ? *b : a;
                for (int k = 0; k < S; ++k)
                {
                    const auto& al = a.sections[2 * k];
                    const auto& ar = a.sections[2 * k + 1];
                    const auto& bl = bb.sections[2 * k];
                    const auto& br = bb.sections[2 * k + 1];
                    b0[k] = Double4{ al.b0, ar.b0, bl.b0, br.b0 };
                    b1[k] = Double4{ al.b1, ar.b1, bl.b1, br.b1 };
                    b2[k] = Double4{ al.b2, ar.b2, bl.b2, br.b2 };
                    a1[k] = Double4{ al.a1, ar.a1, bl.a1, br.a1 };
                    a2[k] = Double4{ al.a2, ar.a2, bl.a2, br.a2 };
                    z1[k] = Double4{ al.z1, ar.z1, bl.z1, br.z1 };
                    z2[k] = Double4{ al.z2, ar.z2, bl.z2, br.z2 };
                }
                level = Float4{ a.level, a.level, bb.level, bb.level };
                lrA = reinterpret_cast<Float2*> (a.lr);
                lrB = reinterpret_cast<Float2*> (bb.lr);
                offA = a.offset;
                lenA = a.length;
                offB = bb.offset;
                lenB = b != nullptr ? bb.length : 0;
            }

            void store (const WaveTask& a, const WaveTask* b) const noexcept
            {
                for (int k = 0; k < S; ++k)
                {
                    a.sections[2 * k].z1 = z1[k][0];
                    a.sections[2 * k + 1].z1 = z1[k][1];
                    a.sections[2 * k].z2 = z2[k][0];
                    a.sections[2 * k + 1].z2 = z2[k][1];
                    // Lanes 2 and 3 are written back only for a real second task.
                    if (b != nullptr)
                    {
                        b->sections[2 * k].z1 = z1[k][2];
                        b->sections[2 * k + 1].z1 = z1[k][3];
                        b->sections[2 * k].z2 = z2[k][2];
                        b->sections[2 * k + 1].z2 = z2[k][3];
                    }
                }
            }

            // Frames pa and pb are filtered together; keep is all zeros in the unmasked version
            // and otherwise marks with -1 the lanes of the task that is out of range.
            template <bool masked> inline void run (Float2* pa, Float2* pb, const Long4& keep) noexcept
            {
                const Float4 in = twoFrames (pa, pb);
                Float4 y = in;
                for (int k = 0; k < S; ++k)
                {
                    const Double4 x = TZ_TO_DOUBLE4 (y);
                    const Double4 yd = b0[k] * x + z1[k];
                    const Double4 n1 = b1[k] * x - a1[k] * yd + z2[k];
                    const Double4 n2 = b2[k] * x - a2[k] * yd;
                    if (masked)
                    {
                        // A lane whose mask is all ones keeps its old memories: the vector ternary
                        // picks per lane, so an out-of-range task's recursion does not advance.
                        z1[k] = keep ? z1[k] : n1;
                        z2[k] = keep ? z2[k] : n2;
                    }
                    else
                    {
                        z1[k] = n1;
                        z2[k] = n2;
                    }
                    y = TZ_TO_FLOAT4 (yd);
                }
                const Float4 out = in + (y - in) * level;
                // keep[0] covers task a's lanes and keep[2] task b's; only an in-range task's
                // frame is stored.
                if (!masked || keep[0] == 0)
                    *pa = Float2{ out[0], out[1] };
                if (!masked || keep[2] == 0)
                    *pb = Float2{ out[2], out[3] };
            }

            inline void iterate (int i) noexcept
            {
                const int fa = i - offA, fb = i - offB;
                // One unsigned compare tests 0 <= frame < length: with offA = 3, i = 1 gives fa =
                // -2, which wraps to a large value and fails; i = 3 gives frame 0.
                const bool inA = (unsigned) fa < (unsigned) lenA, inB = (unsigned) fb < (unsigned) lenB;
                // With both tasks in range no masks are needed; with neither, nothing runs and the
                // memories wait for a later iteration.
                if (inA && inB)
                    run<false> (lrA + fa, lrB + fb, Long4{});
                else if (inA || inB)
                {
                    const long long ka = inA ? 0 : -1, kb = inB ? 0 : -1;
                    // An out-of-range task reads frame 0 of its own buffer so the load stays
                    // inside it; the results of its lanes are discarded.
                    run<true> (lrA + (inA ? fa : 0), lrB + (inB ? fb : 0), Long4{ ka, ka, kb, kb });
                }
            }
        };

        // Four detectors side by side, one per lane.
        struct DetectorGroup
        {
            // One coefficient or memory per detector lane, and each lane's running peak.
            Double4 b0, b1, b2, a1, a2, z1, z2;
            Float4 peak;
            const Float2* src[4];
            int off[4], len[4];

            void load (const WaveDetector* d, int n) noexcept
            {
                // Gathered per lane first, then packed into one vector per coefficient and memory.
                double c[5][4], m[2][4];
                for (int j = 0; j < 4; ++j)
                {
                    const bool real = j < n;
                    // Slots past n copy detector 0's numbers and pointer with length 0, so they
                    // never run; this reads d[0] and so relies on n being at least one.
                    const BiquadSection& s = *d[real ? j : 0].section;
                    c[0][j] = s.b0;
                    c[1][j] = s.b1;
                    c[2][j] = s.b2;
                    c[3][j] = s.a1;
                    c[4][j] = s.a2;
                    m[0][j] = s.z1;
                    m[1][j] = s.z2;
                    src[j] = reinterpret_cast<const Float2*> (d[real ? j : 0].lr);
                    off[j] = d[real ? j : 0].offset;
                    len[j] = real ? d[j].length : 0;
                }
                b0 = Double4{ c[0][0], c[0][1], c[0][2], c[0][3] };
                b1 = Double4{ c[1][0], c[1][1], c[1][2], c[1][3] };
                b2 = Double4{ c[2][0], c[2][1], c[2][2], c[2][3] };
                a1 = Double4{ c[3][0], c[3][1], c[3][2], c[3][3] };
                a2 = Double4{ c[4][0], c[4][1], c[4][2], c[4][3] };
                z1 = Double4{ m[0][0], m[0][1], m[0][2], m[0][3] };
                z2 = Double4{ m[1][0], m[1][1], m[1][2], m[1][3] };
                peak = Float4{ 0.0f, 0.0f, 0.0f, 0.0f };
            }

            void store (const WaveDetector* d, int n) const noexcept
            {
                // Only the n real detectors get their memories and peaks back.
                for (int j = 0; j < n; ++j)
                {
                    d[j].section->z1 = z1[j];
                    d[j].section->z2 = z2[j];
                    *d[j].peak = peak[j];
                }
            }

            inline void iterate (int i) noexcept
            {
                int f[4];
                bool in[4];
                for (int j = 0; j < 4; ++j)
                {
                    f[j] = i - off[j];
                    in[j] = (unsigned) f[j] < (unsigned) len[j];
                    if (!in[j])
                        f[j] = 0;
                }
                // When no lane is in range this iteration, the arithmetic is skipped entirely.
                if (!(in[0] || in[1] || in[2] || in[3]))
                    return;

                const Float2 s0 = src[0][f[0]], s1 = src[1][f[1]], s2 = src[2][f[2]], s3 = src[3][f[3]];
                const Float4 l{ s0[0], s1[0], s2[0], s3[0] };
                const Float4 r{ s0[1], s1[1], s2[1], s3[1] };
                // The mono mix is formed in float before widening, matching the scalar (l + r) *
                // 0.5f.
                const Double4 x = TZ_TO_DOUBLE4 ((l + r) * 0.5f);
                const Double4 y = b0 * x + z1;
                const Double4 n1 = b1 * x - a1 * y + z2;
                const Double4 n2 = b2 * x - a2 * y;
                const Float4 yf = TZ_TO_FLOAT4 (y);
                // Clearing the sign bit gives |y|, the same bits fabsf produces.
                const Float4 mag = (Float4) ((Int4) yf & 0x7fffffff);
                // A per-lane max written as a compare, keeping the old peak on equal values as
                // maxOf does.
                const Float4 larger = peak < mag ? mag : peak; // std::max (peak, mag)
                if (in[0] && in[1] && in[2] && in[3])
                {
                    z1 = n1;
                    z2 = n2;
                    peak = larger;
                }
                else
                {
                    // Two masks, because the vector ternary needs a mask of the same element
                    // width: 64-bit for the double memories, 32-bit for the float peaks.
                    const Long4 keep{ in[0] ? 0LL : -1LL, in[1] ? 0LL : -1LL, in[2] ? 0LL : -1LL, in[3] ? 0LL : -1LL };
                    const Int4 keep4{ in[0] ? 0 : -1, in[1] ? 0 : -1, in[2] ? 0 : -1, in[3] ? 0 : -1 };
                    z1 = keep ? z1 : n1;
                    z2 = keep ? z2 : n2;
                    peak = keep4 ? peak : larger;
                }
            }
        };

        void wave (const WaveTask* tasks, int numTasks, const WaveDetector* detectors, int numDetectors,
                   int iterations) noexcept
        {
            // With too many tasks or detectors the call returns without touching any frame, memory
            // or peak.
            if (numTasks > maxWaveTasks || numDetectors > maxWaveDetectors)
                return;

            // Pairs of tasks with equal stage counts, in the order given.
            constexpr int maxGroups = maxWaveTasks / 2 + 1;
            Group<1> g1[maxGroups];
            Group<2> g2[maxGroups];
            Group<3> g3[maxGroups];
            // The tasks behind each group, kept so the memories go back to the right
            // BiquadSections at the end.
            const WaveTask* firstOf[3][maxGroups];
            const WaveTask* secondOf[3][maxGroups];
            int numGroups[3] = { 0, 0, 0 };
            // For each stage count, a task still waiting for a partner.
            const WaveTask* waiting[3] = { nullptr, nullptr, nullptr };

            // Registers a group for stage index s and loads its state into the group now, so each
            // task's sections are read once before the loop.
            auto add = [&] (int s, const WaveTask* a, const WaveTask* b)
            {
                const int g = numGroups[s]++;
                firstOf[s][g] = a;
                secondOf[s][g] = b;
                if (s == 0)
                    g1[g].load (*a, b);
                else if (s == 1)
                    g2[g].load (*a, b);
                else
                    g3[g].load (*a, b);
            };

            for (int t = 0; t < numTasks; ++t)
            {
                // Stage counts below 1 run as one stage and above 3 as three. Tasks pair in order
                // within a count: stages 1, 2, 1, 1 give the group (task 0, task 2), then lone
                // groups for task 3 and task 1 after the loop.
                const int s = tasks[t].numStages < 1 ? 0 : (tasks[t].numStages > 3 ? 2 : tasks[t].numStages - 1);
                if (waiting[s] == nullptr)
                    waiting[s] = &tasks[t];
                else
                {
                    add (s, waiting[s], &tasks[t]);
                    waiting[s] = nullptr;
                }
            }
            for (int s = 0; s < 3; ++s)
                if (waiting[s] != nullptr)
                    add (s, waiting[s], nullptr);

            DetectorGroup dg[maxWaveDetectors / 4];
            // Four detectors per group, rounded up; the last group gets the remainder, and zero
            // detectors make no group.
            const int numDetectorGroups = (numDetectors + 3) / 4;
            for (int g = 0; g < numDetectorGroups; ++g)
                dg[g].load (detectors + 4 * g, numDetectors - 4 * g < 4 ? numDetectors - 4 * g : 4);

            // Within an iteration all one-stage groups run, then two-stage, then three-stage ones,
            // then the detectors: a detector hears what any task wrote in the same iteration, but
            // tasks do not run in the order given, which is why a task reading another's output
            // must be offset to a later iteration.
            for (int i = 0; i < iterations; ++i)
            {
                for (int g = 0; g < numGroups[0]; ++g)
                    g1[g].iterate (i);
                for (int g = 0; g < numGroups[1]; ++g)
                    g2[g].iterate (i);
                for (int g = 0; g < numGroups[2]; ++g)
                    g3[g].iterate (i);
                for (int g = 0; g < numDetectorGroups; ++g)
                    dg[g].iterate (i);
            }

            // Memories and peaks go back only after the last iteration.
            for (int g = 0; g < numGroups[0]; ++g)
                g1[g].store (*firstOf[0][g], secondOf[0][g]);
            for (int g = 0; g < numGroups[1]; ++g)
                g2[g].store (*firstOf[1][g], secondOf[1][g]);
            for (int g = 0; g < numGroups[2]; ++g)
                g3[g].store (*firstOf[2][g], secondOf[2][g]);
            for (int g = 0; g < numDetectorGroups; ++g)
                dg[g].store (detectors + 4 * g, numDetectors - 4 * g < 4 ? numDetectors - 4 * g : 4);
        }

        // --- The cascade kernel ----------------------------------------------------------------------
        // Up to eight one-stage bands at full level in series, with the signal handed from band to band
        // in registers: group j holds band 2j (lanes 0, 1) and band 2j + 1 (lanes 2, 3), band k works on
        // frame i - 2k in iteration i, and what a band puts out in one iteration the next band takes two
        // iterations later (one would leave the chain of conversions and recursions waiting on itself).
        // Even and odd iterations keep their outputs apart. At full level `x + (y - x) * 1` is
        // `x + (y - x)`, so the multiplication goes.
        template <int G, bool odd> struct Cascade
        {
            Double4 b0[(std::size_t) G], b1[(std::size_t) G], b2[(std::size_t) G], a1[(std::size_t) G],
                a2[(std::size_t) G], z1[(std::size_t) G], z2[(std::size_t) G];
            // Each group's output of the last even and the last odd iteration; an iteration reads
            // the array of its own parity, the outputs of two iterations before, and overwrites
            // it.
            Float4 yEven[(std::size_t) G], yOdd[(std::size_t) G];

            template <bool masked> inline void iterate (int i, Float2* lr, int n, Float4* y) noexcept
            {
                const Float2 zero2{ 0.0f, 0.0f };
                // Past the end the first band is fed zeros instead of reading beyond the buffer;
                // the results from those frames are masked off.
                const Float2 in0 = (!masked || i < n) ? lr[i] : zero2;
                Float4 x[(std::size_t) G];
                // Lanes 0 and 1 take the new frame for band 0; lanes 2 and 3 take band 0's output
                // (y[0] lanes 0 and 1) for band 1.
                x[0] = __builtin_shufflevector (Float4{ in0[0], in0[1], 0.0f, 0.0f }, y[0], 0, 1, 4, 5);
                for (int j = 1; j < G; ++j)
                    x[j] = __builtin_shufflevector (y[j - 1], y[j], 2, 3, 4, 5);

                for (int j = 0; j < G; ++j)
                {
                    const Double4 xd = TZ_TO_DOUBLE4 (x[j]);
                    const Double4 yd = b0[j] * xd + z1[j];
                    const Double4 n1 = b1[j] * xd - a1[j] * yd + z2[j];
                    const Double4 n2 = b2[j] * xd - a2[j] * yd;
                    if (masked)
                    {
                        const int sLo = i - 4 * j, sHi = i - 4 * j - 2;
                        const long long kLo = (unsigned) sLo < (unsigned) n ? 0 : -1;
                        // The masks follow each band's frame index, sLo = i - 2(2j) and sHi = i -
                        // 2(2j + 1); with an odd band count the last group's lanes 2 and 3 hold no
                        // band and always keep.
                        const long long kHi = (unsigned) sHi < (unsigned) n && !(odd && j == G - 1) ? 0 : -1;
                        const Long4 keep{ kLo, kLo, kHi, kHi };
                        z1[j] = keep ? z1[j] : n1;
                        z2[j] = keep ? z2[j] : n2;
                    }
                    else
                    {
                        z1[j] = n1;
                        z2[j] = n2;
                    }
                    // Kept as x + (y - x) rather than y: in float the two can differ by a
                    // rounding, and the generic form at level 1 computes x + (y - x).
                    y[j] = x[j] + (TZ_TO_FLOAT4 (yd) - x[j]);
                }

                // The last band is 2G - 2 (lanes 0 and 1 of the last group) for an odd count and
                // 2G - 1 (lanes 2 and 3) otherwise.
                const int numBands = odd ? 2 * G - 1 : 2 * G;
                // The last band's frame: with eight bands, iteration i finishes frame i - 14,
                // written back in place; the first band has already read every frame up to i.
                const int out = i - 2 * (numBands - 1);
                if (!masked || (unsigned) out < (unsigned) n)
                    lr[out] = odd ? Float2{ y[G - 1][0], y[G - 1][1] } : Float2{ y[G - 1][2], y[G - 1][3] };
            }

            void run (BiquadSection* const* sections, float* frames, int n) noexcept
            {
                for (int j = 0; j < G; ++j)
                {
                    const BiquadSection* a = sections[2 * j];
                    // With an odd count the missing band's lanes copy band 2G - 2's numbers, so
                    // they compute from real coefficients; their memories are never stored.
                    const BiquadSection* b = odd && j == G - 1 ? a : sections[2 * j + 1];
                    b0[j] = Double4{ a[0].b0, a[1].b0, b[0].b0, b[1].b0 };
                    b1[j] = Double4{ a[0].b1, a[1].b1, b[0].b1, b[1].b1 };
                    b2[j] = Double4{ a[0].b2, a[1].b2, b[0].b2, b[1].b2 };
                    a1[j] = Double4{ a[0].a1, a[1].a1, b[0].a1, b[1].a1 };
                    a2[j] = Double4{ a[0].a2, a[1].a2, b[0].a2, b[1].a2 };
                    z1[j] = Double4{ a[0].z1, a[1].z1, b[0].z1, b[1].z1 };
                    z2[j] = Double4{ a[0].z2, a[1].z2, b[0].z2, b[1].z2 };
                    yEven[j] = Float4{ 0.0f, 0.0f, 0.0f, 0.0f };
                    yOdd[j] = yEven[j];
                }

                auto* lr = reinterpret_cast<Float2*> (frames);
                const int numBands = odd ? 2 * G - 1 : 2 * G;
                // Enough iterations for the last band to reach frame n - 1: n = 64 with eight
                // bands gives 64 + 14 = 78.
                const int iterations = n + 2 * (numBands - 1);
                const int full = 2 * (numBands - 1); // from here every band has a frame to work on (even) ...
                const int last = n;                  // ... up to here
                int i = 0;
                // Masked while some band has no frame yet (i < full); when n <= full this loop
                // runs every iteration and the others none.
                for (; i < iterations && (i < full || i >= last); ++i)
                    iterate<true> (i, lr, n, (i & 1) != 0 ? yOdd : yEven);
                // From full to n every band's frame and the output frame lie in range, so no
                // masks; full is even, so iterations come in even/odd pairs matching yEven and
                // yOdd, and an odd leftover goes to the masked tail.
                for (; i + 1 < last; i += 2)
                {
                    iterate<false> (i, lr, n, yEven);
                    iterate<false> (i + 1, lr, n, yOdd);
                }
                for (; i < iterations; ++i)
                    iterate<true> (i, lr, n, (i & 1) != 0 ? yOdd : yEven);

                // Memories are written back for real bands only; the coefficients never change.
                for (int j = 0; j < G; ++j)
                {
                    BiquadSection* a = sections[2 * j];
                    a[0].z1 = z1[j][0];
                    a[1].z1 = z1[j][1];
                    a[0].z2 = z2[j][0];
                    a[1].z2 = z2[j][1];
                    if (!(odd && j == G - 1))
                    {
                        BiquadSection* b = sections[2 * j + 1];
                        b[0].z1 = z1[j][2];
                        b[1].z1 = z1[j][3];
                        b[0].z2 = z2[j][2];
                        b[1].z2 = z2[j][3];
                    }
                }
            }
        };

        template <int G, bool odd> void runCascade (BiquadSection* const* sections, float* frames, int n) noexcept
        {
            Cascade<G, odd> c;
            c.run (sections, frames, n);
        }

        void cascade (BiquadSection* const* sections, int numBands, float* frames, int n) noexcept
        {
            // No frames: the sections are left untouched.
            if (n <= 0)
                return;
            // numBands becomes G = ceil(numBands / 2) groups, an odd count leaving the last group
            // half used; any other count does nothing.
            switch (numBands)
            {
                case 1: runCascade<1, true> (sections, frames, n); break;
                case 2: runCascade<1, false> (sections, frames, n); break;
                case 3: runCascade<2, true> (sections, frames, n); break;
                case 4: runCascade<2, false> (sections, frames, n); break;
                case 5: runCascade<3, true> (sections, frames, n); break;
                case 6: runCascade<3, false> (sections, frames, n); break;
                case 7: runCascade<4, true> (sections, frames, n); break;
                case 8: runCascade<4, false> (sections, frames, n); break;
                default: break;
            }
        }

        // --- The parallel kernel ---------------------------------------------------------------------
        // Up to eight independent one-stage bands at full level, each on its own frames, all over the
        // same number of frames; each band can carry the detector of the band after it, which hears
        // this band's output, and one more detector can hear frames of its own. Group j holds bands 2j
        // and 2j + 1; the detectors of groups 2d and 2d + 1 share one vector.
        template <int G, bool odd> struct Parallel
        {
            Double4 b0[(std::size_t) G], b1[(std::size_t) G], b2[(std::size_t) G], a1[(std::size_t) G],
                a2[(std::size_t) G], z1[(std::size_t) G], z2[(std::size_t) G];
            Float2* lrA[(std::size_t) G];
            Float2* lrB[(std::size_t) G];
            // Detector lanes, one per band, four to a vector: G = 3 has six lanes in D = 2
            // vectors, two left over.
            static constexpr int D = (G + 1) / 2;
            Double4 db0[(std::size_t) D], db1[(std::size_t) D], db2[(std::size_t) D], da1[(std::size_t) D],
                da2[(std::size_t) D], dz1[(std::size_t) D], dz2[(std::size_t) D];
            Float4 peak[(std::size_t) D];

            void run (const StepBand* bands, const StepDetector* pre, int len) noexcept
            {
                // Default sections: b0 = 1 and zero elsewhere, a pass-through with zero memories,
                // standing in for bands without a detector.
                BiquadSection spare[7]{};
                // Detector numbers by lane, zeroed so lanes past the last band carry zero
                // coefficients.
                double dc[7][(std::size_t) (2 * D * 2)]{};
                for (int j = 0; j < G; ++j)
                {
                    const StepBand& a = bands[2 * j];
                    // An odd count's last group repeats band a in its second half, pointer and
                    // all; those lanes are neither written to lr nor stored.
                    const StepBand& b = odd && j == G - 1 ? a : bands[2 * j + 1];
                    const BiquadSection* sa = a.sections;
                    const BiquadSection* sb = b.sections;
                    b0[j] = Double4{ sa[0].b0, sa[1].b0, sb[0].b0, sb[1].b0 };
                    b1[j] = Double4{ sa[0].b1, sa[1].b1, sb[0].b1, sb[1].b1 };
                    b2[j] = Double4{ sa[0].b2, sa[1].b2, sb[0].b2, sb[1].b2 };
                    a1[j] = Double4{ sa[0].a1, sa[1].a1, sb[0].a1, sb[1].a1 };
                    a2[j] = Double4{ sa[0].a2, sa[1].a2, sb[0].a2, sb[1].a2 };
                    z1[j] = Double4{ sa[0].z1, sa[1].z1, sb[0].z1, sb[1].z1 };
                    z2[j] = Double4{ sa[0].z2, sa[1].z2, sb[0].z2, sb[1].z2 };
                    lrA[j] = reinterpret_cast<Float2*> (a.lr);
                    lrB[j] = reinterpret_cast<Float2*> (b.lr);
                    for (int h = 0; h < 2; ++h)
                    {
                        const StepBand& t = h == 0 ? a : b;
                        const BiquadSection& d = t.detector != nullptr ? *t.detector : spare[0];
                        const int lane = 2 * j + h;
                        dc[0][lane] = d.b0;
                        dc[1][lane] = d.b1;
                        dc[2][lane] = d.b2;
                        dc[3][lane] = d.a1;
                        dc[4][lane] = d.a2;
                        dc[5][lane] = d.z1;
                        dc[6][lane] = d.z2;
                    }
                }
                // Packs lanes 4d to 4d + 3 into vector d; peaks start at zero for this call.
                for (int d = 0; d < D; ++d)
                {
                    const int l = 4 * d;
                    db0[d] = Double4{ dc[0][l], dc[0][l + 1], dc[0][l + 2], dc[0][l + 3] };
                    db1[d] = Double4{ dc[1][l], dc[1][l + 1], dc[1][l + 2], dc[1][l + 3] };
                    db2[d] = Double4{ dc[2][l], dc[2][l + 1], dc[2][l + 2], dc[2][l + 3] };
                    da1[d] = Double4{ dc[3][l], dc[3][l + 1], dc[3][l + 2], dc[3][l + 3] };
                    da2[d] = Double4{ dc[4][l], dc[4][l + 1], dc[4][l + 2], dc[4][l + 3] };
                    dz1[d] = Double4{ dc[5][l], dc[5][l + 1], dc[5][l + 2], dc[5][l + 3] };
                    dz2[d] = Double4{ dc[6][l], dc[6][l + 1], dc[6][l + 2], dc[6][l + 3] };
                    peak[d] = Float4{ 0.0f, 0.0f, 0.0f, 0.0f };
                }

                // The extra detector takes the lane of the last band's detector when that one is free
                // (the last band carries none, or is the spare of a lone band).
                const bool fold = pre != nullptr && (odd || bands[2 * G - 1].detector == nullptr);
                // Band 2G - 1's detector lane: five bands give G = 3 and lane 5, which is vector
                // 1, lane 1.
                constexpr int foldLane = 2 * (G - 1) + 1;
                if (fold)
                {
                    const BiquadSection& d = *pre->section;
                    db0[foldLane / 4][foldLane % 4] = d.b0;
                    db1[foldLane / 4][foldLane % 4] = d.b1;
                    db2[foldLane / 4][foldLane % 4] = d.b2;
                    da1[foldLane / 4][foldLane % 4] = d.a1;
                    da2[foldLane / 4][foldLane % 4] = d.a2;
                    dz1[foldLane / 4][foldLane % 4] = d.z1;
                    dz2[foldLane / 4][foldLane % 4] = d.z2;
                }

                // Without an extra detector these are placeholders that the no-detector loop never
                // reads.
                BiquadSection preSection = pre != nullptr ? *pre->section : spare[0];
                const Float2* preLr = pre != nullptr ? reinterpret_cast<const Float2*> (pre->lr) : lrA[0];
                float prePeak = 0.0f;
                // Folded, the extra detector runs in the vectors; otherwise it runs as a scalar
                // tdf2 per frame after them, or not at all.
                if (fold)
                    loop<true> (len, preLr, preSection, prePeak);
                else if (pre != nullptr)
                    loop<false, true> (len, preLr, preSection, prePeak);
                else
                    loop<false> (len, preLr, preSection, prePeak);

                for (int j = 0; j < G; ++j)
                    for (int h = 0; h < 2; ++h)
                    {
                        // The duplicate half of an odd count's last group is skipped.
                        if (h == 1 && odd && j == G - 1)
                            continue;
                        const StepBand& t = bands[2 * j + h];
                        BiquadSection* s = t.sections;
                        const int lane = 2 * h;
                        s[0].z1 = z1[j][lane];
                        s[1].z1 = z1[j][lane + 1];
                        s[0].z2 = z2[j][lane];
                        s[1].z2 = z2[j][lane + 1];
                        if (t.detector != nullptr)
                        {
                            const int dl = 2 * j + h;
                            t.detector->z1 = dz1[dl / 4][dl % 4];
                            t.detector->z2 = dz2[dl / 4][dl % 4];
                            *t.peak = peak[dl / 4][dl % 4];
                        }
                    }
                // The extra detector's state comes from its vector lane when folded, from the
                // scalar copy otherwise.
                if (fold)
                {
                    pre->section->z1 = dz1[foldLane / 4][foldLane % 4];
                    pre->section->z2 = dz2[foldLane / 4][foldLane % 4];
                    *pre->peak = peak[foldLane / 4][foldLane % 4];
                }
                else if (pre != nullptr)
                {
                    *pre->section = preSection;
                    *pre->peak = prePeak;
                }
            }

            template <bool fold, bool separatePre = false>
            inline void loop (int len, const Float2* preLr, BiquadSection& preSection, float& prePeak) noexcept
            {
                for (int i = 0; i < len; ++i)
                {
                    // Mono mixes of every band's output, two meaningful lanes per vector, with
                    // room for one extra vector when G is odd.
                    Float4 mono[(std::size_t) (2 * D)];
                    for (int j = 0; j < G; ++j)
                    {
                        // Each band reads and writes only its own frames at index i, so the lanes
                        // of a group never wait on each other.
                        const Float4 in = twoFrames (lrA[j] + i, lrB[j] + i);
                        const Double4 xd = TZ_TO_DOUBLE4 (in);
                        const Double4 yd = b0[j] * xd + z1[j];
                        z1[j] = b1[j] * xd - a1[j] * yd + z2[j];
                        z2[j] = b2[j] * xd - a2[j] * yd;
                        // At full level, as in the cascade: x + (y - x), not y.
                        const Float4 y = in + (TZ_TO_FLOAT4 (yd) - in);
                        lrA[j][i] = Float2{ y[0], y[1] };
                        if (!(odd && j == G - 1))
                            lrB[j][i] = Float2{ y[2], y[3] };
                        // Adding each frame to its left/right swap puts (l + r) * 0.5 in lanes 0
                        // and 2; float addition is commutative, so this equals the scalar mix bit
                        // for bit.
                        mono[j] = (y + __builtin_shufflevector (y, y, 1, 0, 3, 2)) * 0.5f; // lanes 0 and 2
                    }
                    if (fold)
                        mono[G - 1][2] = (preLr[i][0] + preLr[i][1]) * 0.5f;
                    // An odd G leaves the last shuffle a partner vector short; it copies mono[G -
                    // 1] so the spare lanes read defined values, and their coefficients are zero.
                    if (G % 2 != 0)
                        mono[G] = mono[G - 1];

                    for (int d = 0; d < D; ++d)
                    {
                        const Double4 x =
                            TZ_TO_DOUBLE4 (__builtin_shufflevector (mono[2 * d], mono[2 * d + 1], 0, 2, 4, 6));
                        const Double4 y = db0[d] * x + dz1[d];
                        dz1[d] = db1[d] * x - da1[d] * y + dz2[d];
                        dz2[d] = db2[d] * x - da2[d] * y;
                        const Float4 mag = (Float4) ((Int4) TZ_TO_FLOAT4 (y) & 0x7fffffff);
                        // Per-lane running max of the detector magnitudes over the call.
                        peak[d] = peak[d] < mag ? mag : peak[d]; // std::max (peak, mag)
                    }

                    // Unfolded extra detector: scalar, after the vector detectors, over its own
                    // frames.
                    if (separatePre)
                        prePeak = maxOf (
                            prePeak, absOf ((float) tdf2 (preSection, (double) ((preLr[i][0] + preLr[i][1]) * 0.5f))));
                }
            }
        };

        template <int G, bool odd> void runParallel (const StepBand* bands, const StepDetector* pre, int len) noexcept
        {
            Parallel<G, odd> p;
            p.run (bands, pre, len);
        }

        void parallel (const StepBand* bands, int numBands, const StepDetector* pre, int len) noexcept
        {
            // No frames: nothing runs and no peak is written.
            if (len <= 0)
                return;
            switch (numBands)
            {
                case 0:
                    // No bands: only the extra detector runs, through the scalar detectorPeak over
                    // its own frames.
                    if (pre != nullptr)
                        *pre->peak = detectorPeak (*pre->section, pre->lr, nullptr, len);
                    break;
                case 1: runParallel<1, true> (bands, pre, len); break;
                case 2: runParallel<1, false> (bands, pre, len); break;
                case 3: runParallel<2, true> (bands, pre, len); break;
                case 4: runParallel<2, false> (bands, pre, len); break;
                case 5: runParallel<3, true> (bands, pre, len); break;
                case 6: runParallel<3, false> (bands, pre, len); break;
                case 7: runParallel<4, true> (bands, pre, len); break;
                case 8: runParallel<4, false> (bands, pre, len); break;
                default: break;
            }
        }
    } // namespace

    // A const object at namespace scope has internal linkage in C++ unless declared extern; this
    // makes each build's table reachable from BandKernels.cpp.
    extern const KernelTable table;
    // Entries in the order of KernelTable's fields.
    const KernelTable table{
        TZ_KERNEL_NAME, stereoBands, midSideBand, monoBand, detectorPeak, wave, cascade, parallel
    };
} // namespace TZ_KERNEL_NS
} // namespace bandkernels
