/* libebur128's reading of a WAV file (PCM 16/24/32 or float 32, plain or extensible):
   integrated, LRA, true peak, unweighted RMS, and the share of short-term loudness (3 s window,
   every 100 ms, values above -70 LUFS) inside [lo, hi] when given. */
#include <ebur128.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The top byte is widened before its shift, because 128 or more shifted left by 24 does not fit a
   signed int. */
static uint32_t rd32 (const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t) p[3] << 24; }
static uint16_t rd16 (const unsigned char* p) { return (uint16_t) (p[0] | p[1] << 8); }

int main (int argc, char** argv)
{
    if (argc < 2) { fprintf (stderr, "usage: meter file.wav [lo hi]\n"); return 2; }
    FILE* f = fopen (argv[1], "rb");
    if (! f) { perror (argv[1]); return 2; }
    fseek (f, 0, SEEK_END); long size = ftell (f); fseek (f, 0, SEEK_SET);
    unsigned char* d = malloc ((size_t) size);
    if (fread (d, 1, (size_t) size, f) != (size_t) size) return 2;
    fclose (f);
    if (memcmp (d, "RIFF", 4) || memcmp (d + 8, "WAVE", 4)) { fprintf (stderr, "not WAV\n"); return 2; }
    unsigned fmt = 0, ch = 0, rate = 0, bits = 0; const unsigned char* data = NULL; uint32_t dataLen = 0;
    /* Walks the RIFF chunks from just after the 12-byte file header, so fmt and data are found
       among other chunks. The loop needs a whole 8-byte chunk header to go on. */
    for (long p = 12; p + 8 <= size;)
    {
        uint32_t len = rd32 (d + p + 4);
        if (! memcmp (d + p, "fmt ", 4))
        {
            fmt = rd16 (d + p + 8); ch = rd16 (d + p + 10); rate = rd32 (d + p + 12); bits = rd16 (d + p + 22);
            /* The extensible format keeps the real format code in the first two bytes of its
               subformat field, 24 bytes into the chunk body. */
            if (fmt == 0xFFFE) fmt = rd16 (d + p + 8 + 24);
        }
        else if (! memcmp (d + p, "data", 4)) { data = d + p + 8; dataLen = len; if (p + 8 + (long) len > size) dataLen = (uint32_t) (size - p - 8); }
        /* Chunk bodies are padded to even length and the pad byte is not in len: a length of 5
           moves p on by 14. */
        p += 8 + len + (len & 1);
    }
    if (! data || ! ch) { fprintf (stderr, "no data\n"); return 2; }
    /* Integer division drops an incomplete last frame: 100 bytes of 24-bit stereo, 6 bytes a
       frame, give 16 frames. */
    const unsigned bps = bits / 8; const size_t frames = dataLen / (bps * ch);
    float* x = malloc (frames * ch * sizeof (float));
    for (size_t i = 0; i < frames * ch; ++i)
    {
        /* Samples are scaled to floats with full scale at 1. The 24-bit case loads the top three
           bytes of a word and shifts back down to carry the sign: 00 00 80 becomes -8388608, which
           is -1.0. */
        const unsigned char* s = data + i * bps;
        if (fmt == 3 && bits == 32) memcpy (&x[i], s, 4);
        else if (bits == 16) x[i] = (int16_t) rd16 (s) / 32768.0f;
        else if (bits == 24) x[i] = (float) (((int32_t) ((uint32_t) s[0] << 8 | (uint32_t) s[1] << 16 | (uint32_t) s[2] << 24)) >> 8) / 8388608.0f;
        else if (bits == 32) x[i] = (float) ((int32_t) rd32 (s) / 2147483648.0);
        else { fprintf (stderr, "unsupported format\n"); return 2; }
    }
    ebur128_state* st = ebur128_init (ch, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_S);
    const size_t hop = rate / 10; size_t inside = 0, counted = 0;
    const int ranged = argc >= 4; const double lo = ranged ? atof (argv[2]) : 0, hi = ranged ? atof (argv[3]) : 0;
    double sq = 0;
    for (size_t i = 0; i < frames * ch; ++i) sq += (double) x[i] * x[i];
    for (size_t at = 0; at < frames; at += hop)
    {
        /* The last block may be shorter than a hop. */
        const size_t n = at + hop <= frames ? hop : frames - at;
        ebur128_add_frames_float (st, x + at * ch, n);
        double s;
        /* Waits until the 3 s window is full, which at 48000 Hz is after 30 hops of 4800 frames. */
        if (at + n >= 3 * (size_t) rate && ebur128_loudness_shortterm (st, &s) == EBUR128_SUCCESS && s > -70.0)
        {
            ++counted;
            inside += s >= lo && s <= hi;
        }
    }
    /* True peaks are linear and tp keeps the highest channel's; conversion to dB waits until the
       print. */
    double I, lra, tp = 0, v;
    ebur128_loudness_global (st, &I); ebur128_loudness_range (st, &lra);
    for (unsigned c = 0; c < ch; ++c) if (ebur128_true_peak (st, c, &v) == EBUR128_SUCCESS && v > tp) tp = v;
    printf ("I %.2f LRA %.2f TP %.2f RMS %.2f", I, lra, 20 * log10 (tp), 10 * log10 (sq / (double) (frames * ch)));
    if (ranged) printf (" inside %.0f", counted ? 100.0 * inside / counted : 0.0);
    printf ("\n");
    return 0;
}
