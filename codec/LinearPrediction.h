// Linear prediction analysis shared by the audio coders: predictor coefficients from a windowed
// span of samples, rounded to integers with a common shift.
#pragma once

#include <cstdint>
#include <vector>

namespace quillpak {

inline constexpr int kMaxLpcOrder = 32;

// A window over [start, end) of the frame, zero elsewhere, with raised-cosine tapers covering
// `taper` of its length. Only the span is kept: the products outside it are zero.
struct Window {
    int64_t start = 0;
    std::vector<double> values;
};
Window TukeyWindow(int64_t start, int64_t end, double taper);
// The same window one value at a time, for analyses that apply it on the fly rather than hold
// it: each taper covers TukeyEdge values, and TukeyTaper(i, edge) is the value i places in from
// either end (i < edge). Every value between the tapers is 1.
int64_t TukeyEdge(int64_t length, double taper);
double TukeyTaper(int64_t i, int64_t edge);

// r[0 ... maxOrder] of the windowed span w[0 .. n); lags beyond maxOrder may be filled too, so r
// has room for kMaxLpcOrder + 1 values.
void Autocorrelation(const double* w, int64_t n, int maxOrder, double* r);

// The same autocorrelation, bit for bit, of a span fed one value at a time, for analyses that
// window their signal on the fly: only the last values the lags reach back to are held.
class AutocorrelationStream {
public:
    explicit AutocorrelationStream(int maxOrder);

    void Add(double value) {
        values[kMaxLpcOrder + pending++] = value;
        if (pending == kPieceValues) {
            SumPending();
        }
    }

    // r as Autocorrelation fills it over every value added so far.
    void Result(double* r) const;

private:
    // Values are summed a piece at a time; the kMaxLpcOrder before the piece stay in front of it.
    static constexpr int64_t kPieceValues = 256;

    // Sums a full piece and keeps its last values for the next.
    void SumPending();

    int lags;
    int64_t summed = 0;
    int64_t pending = 0;
    double even[kMaxLpcOrder + 1] = {};
    double odd[kMaxLpcOrder + 1] = {};
    double values[kMaxLpcOrder + kPieceValues] = {};
};

// Levinson-Durbin on the autocorrelation r[0 .. maxOrder]: predictor coefficients of every order
// (lpc[o - 1][j] weighs x[i-1-j]) and the prediction error left by each. Returns the highest
// order reached.
int Levinson(const double* r, int maxOrder, double (*lpc)[kMaxLpcOrder], double* error);

// Rounds coefficients to `precision`-bit integers with a common shift (0 ... 31), carrying each
// rounding error into the next coefficient. False when the coefficients cannot be expressed.
bool Quantise(const double* lpc, int order, int precision, int32_t* coefs, int& shift);

}  // namespace quillpak
