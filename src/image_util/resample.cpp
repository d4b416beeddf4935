/*
 * Resizes, crops, turns and converts uncompressed images. Resizing is separable: make_taps works
 * out, per axis, which input positions feed an output position and with what weight; one pass
 * resamples the rows into floats, and a second combines those rows and rounds. resize_exact does
 * this on a whole image, in several steps when the shrink is large, while RowResizer does the same
 * sums on rows as they arrive and keeps only a ring of them. Its calls go begin, then push_row for
 * the input rows from the top, then take, and the last two need a begin that returned true.
 */
#include "image_util/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace orvanta::image_util {
namespace {

std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// For each output position, the input positions and their weights (stride `taps`).
struct Taps {
  // Slots reserved per output position: position o owns entries o * taps to (o + 1) * taps - 1 in
  // both vectors. Weighted slots are packed at the front; the rest keep index 0 and weight 0.
  int taps = 0;
  std::vector<std::uint32_t> index;
  std::vector<float> weight;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = double(in) / double(out);
  // When enlarging, the half-width stays at one input pixel, which is linear interpolation; when
  // shrinking it widens so that no input pixel is skipped. For 1000 to 100, support is 10 and taps
  // is 22, room for the 20 positions inside the triangle.
  const double support = std::max(1.0, scale);
  Taps t;
  t.taps = int(std::ceil(support)) * 2 + 2;
  t.index.assign(std::size_t(out) * t.taps, 0);
  t.weight.assign(std::size_t(out) * t.taps, 0.0f);
  for (std::uint32_t o = 0; o < out; ++o) {
    // Pixel i has its centre at i + 0.5. For 2 to 4, output 1 is centred at 0.75, so input 0
    // (centre 0.5) weighs 0.75 and input 1 (centre 1.5) weighs 0.25.
    const double center = (o + 0.5) * scale;  // in input pixel coordinates
    const long long lo = static_cast<long long>(std::floor(center - support));
    const long long hi = static_cast<long long>(std::ceil(center + support));
    double total = 0;
    int n = 0;
    std::uint32_t* idx = &t.index[std::size_t(o) * t.taps];
    float* w = &t.weight[std::size_t(o) * t.taps];
    for (long long i = lo; i <= hi && n < t.taps; ++i) {
      const double d = std::fabs((i + 0.5 - center) / support);
      if (d >= 1.0) continue;
      // Positions beyond the edge keep their weight but read the edge pixel, so one index can fill
      // several slots. For 2 to 4, output 0 takes input -1 with 0.25 and input 0 with 0.75, both
      // from pixel 0.
      const long long c = std::clamp<long long>(i, 0, static_cast<long long>(in) - 1);
      idx[n] = static_cast<std::uint32_t>(c);
      w[n] = static_cast<float>(1.0 - d);
      total += 1.0 - d;
      ++n;
    }
    if (n == 0 || total <= 0) {  // cannot happen for support >= 1; nearest as a guard
      idx[0] = std::min<std::uint32_t>(static_cast<std::uint32_t>(center), in - 1);
      w[0] = 1.0f;
      continue;
    }
    // Makes the weights add up to 1, apart from float rounding, so a flat area keeps its value.
    // For 1000 to 100 the raw sum is 10.
    for (int k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / total);
  }
  return t;
}

// Wide kernels (a huge shrink in one step) would need more taps than fit: the shrink then
// goes in steps of at most 64x per axis, each one still triangle-filtered.
constexpr double kMaxStep = 64.0;

template <class T>
T to_sample(float v) {
  // Float samples are not clamped, so values above 1 or below 0 survive a resize.
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    constexpr float hi = float(std::numeric_limits<T>::max());
    // Also true for NaN, which becomes 0. With both ends handled, adding 0.5 and truncating rounds
    // to nearest without leaving the range: 254.6 gives 255.
    if (!(v > 0.0f)) return 0;
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v + 0.5f);  // NOLINT(bugprone-incorrect-roundings): v is positive here
  }
}

template <class T>
void resize_typed(const Image& in, Image& out) {
  const unsigned ch = in.channel_count();
  const std::uint32_t iw = in.width, ih = in.height, ow = out.width, oh = out.height;
  const T* src = reinterpret_cast<const T*>(in.pixels.data());
  T* dst = reinterpret_cast<T*>(out.pixels.data());

  // Horizontal pass into floats: ih rows of ow pixels.
  const Taps hx = make_taps(iw, ow);
  // Holds every input row at the output width, in float, so rounding happens once, after the
  // vertical pass.
  std::vector<float> tmp(std::size_t(ih) * ow * ch);
  for (std::uint32_t y = 0; y < ih; ++y) {
    const T* row = src + std::size_t(y) * iw * ch;
    float* trow = &tmp[std::size_t(y) * ow * ch];
    for (std::uint32_t x = 0; x < ow; ++x) {
      const std::uint32_t* idx = &hx.index[std::size_t(x) * hx.taps];
      const float* w = &hx.weight[std::size_t(x) * hx.taps];
      float acc[4] = {0, 0, 0, 0};
      for (int k = 0; k < hx.taps; ++k) {
        // More than a saving for float samples: an unused slot points at pixel 0, and an infinite
        // value there times 0 would be NaN and spoil the sum.
        if (w[k] == 0.0f) continue;
        const T* p = row + std::size_t(idx[k]) * ch;
        for (unsigned c = 0; c < ch; ++c) acc[c] += float(p[c]) * w[k];
      }
      for (unsigned c = 0; c < ch; ++c) trow[std::size_t(x) * ch + c] = acc[c];
    }
  }
  // Vertical pass, a whole row at a time.
  const Taps vy = make_taps(ih, oh);
  const std::size_t n = std::size_t(ow) * ch;
  std::vector<float> acc(n);
  for (std::uint32_t y = 0; y < oh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const std::uint32_t* idx = &vy.index[std::size_t(y) * vy.taps];
    const float* w = &vy.weight[std::size_t(y) * vy.taps];
    for (int k = 0; k < vy.taps; ++k) {
      if (w[k] == 0.0f) continue;
      const float* trow = &tmp[std::size_t(idx[k]) * n];
      const float wk = w[k];
      for (std::size_t i = 0; i < n; ++i) acc[i] += trow[i] * wk;
    }
    T* orow = dst + std::size_t(y) * n;
    for (std::size_t i = 0; i < n; ++i) orow[i] = to_sample<T>(acc[i]);
  }
}

// The number of leading taps of each output position that carry weight; the rest are zero.
std::vector<int> used_taps(const Taps& t, std::uint32_t out) {
  // Scans from the back, so a zero between weighted taps would not cut off the later ones.
  std::vector<int> used(out, 0);
  for (std::uint32_t o = 0; o < out; ++o) {
    for (int k = t.taps; k > 0; --k) {
      if (t.weight[std::size_t(o) * t.taps + k - 1] != 0.0f) {
        used[o] = k;
        break;
      }
    }
  }
  return used;
}

// The horizontal pass over one row of 8-bit samples: the sums of resize_typed, term by term in
// the same order (a zero weight adds nothing, so stopping at the last weighted tap changes no
// bit).
template <unsigned CH>
void resize_row_u8(const std::uint8_t* row, const Taps& hx, const int* used, std::uint32_t ow, float* trow) {
  // CH must equal the layout's channel count, since it is also the pixel stride in both rows;
  // push_row picks the matching instance.
  for (std::uint32_t x = 0; x < ow; ++x) {
    const std::uint32_t* idx = &hx.index[std::size_t(x) * hx.taps];
    const float* w = &hx.weight[std::size_t(x) * hx.taps];
    float acc[CH] = {};
    for (int k = 0; k < used[x]; ++k) {
      const std::uint8_t* p = row + std::size_t(idx[k]) * CH;
      for (unsigned c = 0; c < CH; ++c) acc[c] += float(p[c]) * w[k];
    }
    for (unsigned c = 0; c < CH; ++c) trow[std::size_t(x) * CH + c] = acc[c];
  }
}

// Resizes in one go, with the sample type chosen by width. resize_exact keeps the shrink at 64 or
// less, which bounds the kernel at 64 * 2 + 2 = 130 taps.
Image resize_step(const Image& img, std::uint32_t width, std::uint32_t height) {
  Image out;
  out.width = width;
  out.height = height;
  out.layout = img.layout;
  out.pixels.resize(std::size_t(width) * height * img.pixel_bytes());
  switch (bytes_per_sample(img.layout)) {
    case 1: resize_typed<std::uint8_t>(img, out); break;
    case 2: resize_typed<std::uint16_t>(img, out); break;
    default: resize_typed<float>(img, out); break;
  }
  return out;
}

}  // namespace

// The horizontally resampled rows live in a ring as long as an output row may still need them.
struct RowResizer::State {
  Size in, out;
  PixelLayout layout = PixelLayout::RGB8;
  unsigned ch = 0;
  Taps hx, vy;
  std::vector<int> hx_used, vy_used;
  std::vector<std::uint32_t> first, last;  // per output row, the input rows its kernel spans
  // Input row r sits in slot r % ring_rows. The length is the widest kernel span, so a row is
  // overwritten only when no later output reads it. For 100 rows to 50 the span is 4: output 1
  // reads rows 1 to 4 and is finished at row 4, before row 5 takes the slot of row 1.
  std::uint32_t ring_rows = 0;
  std::vector<float> ring;  // ring_rows rows of out.width * ch
  std::vector<float> acc;
  std::uint32_t next_in = 0, next_out = 0;
  Image result;
};

// Constructor and destructor are defined here because State is incomplete in the header and
// unique_ptr needs the full type to destroy it.
RowResizer::RowResizer() = default;
RowResizer::~RowResizer() = default;

// Zero sides are ruled out before the divisions. A ratio of exactly 64 fits: 4096 to 64 does, 4097
// to 64 does not. This must agree with the step rule in resize_exact, or the two would give
// different pixels.
bool RowResizer::fits_one_step(Size in, Size out) {
  return in.width > 0 && in.height > 0 && out.width > 0 && out.height > 0 && double(in.width) / out.width <= kMaxStep &&
         double(in.height) / out.height <= kMaxStep;
}

bool RowResizer::begin(Size in, PixelLayout layout, Size out) noexcept {
  if (bytes_per_sample(layout) != 1 || !fits_one_step(in, out)) return false;
  try {
    // Built in a local and moved into st_ only after the allocations succeeded, so st_ never holds
    // a half-built state.
    auto st = std::make_unique<State>();
    st->in = in;
    st->out = out;
    st->layout = layout;
    st->ch = channels(layout);
    st->hx = make_taps(in.width, out.width);
    st->vy = make_taps(in.height, out.height);
    st->hx_used = used_taps(st->hx, out.width);
    st->vy_used = used_taps(st->vy, out.height);
    st->first.resize(out.height);
    st->last.resize(out.height);
    std::uint32_t span = 1;
    for (std::uint32_t y = 0; y < out.height; ++y) {
      std::uint32_t lo = in.height, hi = 0;
      for (int k = 0; k < st->vy.taps; ++k) {
        const std::size_t t = std::size_t(y) * st->vy.taps + k;
        // Unused slots hold index 0; counting them would stretch the span, and with it the ring,
        // back to the first row.
        if (st->vy.weight[t] == 0.0f) continue;
        lo = std::min(lo, st->vy.index[t]);
        hi = std::max(hi, st->vy.index[t]);
      }
      if (lo > hi) lo = hi = 0;
      st->first[y] = lo;
      st->last[y] = hi;
      span = std::max(span, hi - lo + 1);
    }
    st->ring_rows = std::min(span, in.height);
    const std::size_t n = std::size_t(out.width) * st->ch;
    st->ring.resize(std::size_t(st->ring_rows) * n);
    st->acc.resize(n);
    st->result.width = out.width;
    st->result.height = out.height;
    st->result.layout = layout;
    st->result.pixels.resize(n * out.height);
    st_ = std::move(st);
    return true;
  } catch (const std::exception&) {
    st_.reset();
    return false;
  }
}

void RowResizer::push_row(const std::uint8_t* row) noexcept {
  State& s = *st_;
  // Rows beyond the height given to begin are ignored.
  if (s.next_in >= s.in.height) return;
  const std::size_t n = std::size_t(s.out.width) * s.ch;
  const std::uint32_t r = s.next_in++;
  float* trow = &s.ring[std::size_t(r % s.ring_rows) * n];
  switch (s.ch) {
    case 1: resize_row_u8<1>(row, s.hx, s.hx_used.data(), s.out.width, trow); break;
    case 2: resize_row_u8<2>(row, s.hx, s.hx_used.data(), s.out.width, trow); break;
    case 3: resize_row_u8<3>(row, s.hx, s.hx_used.data(), s.out.width, trow); break;
    default: resize_row_u8<4>(row, s.hx, s.hx_used.data(), s.out.width, trow); break;
  }
  // Every output row whose kernel ends here is complete; its first row is still in the ring.
  while (s.next_out < s.out.height && s.last[s.next_out] <= r) {
    // One input row may finish several output rows or none. For 2 rows to 4, row 0 finishes output
    // 0 and row 1 finishes the other three.
    const std::uint32_t y = s.next_out++;
    std::fill(s.acc.begin(), s.acc.end(), 0.0f);
    const std::uint32_t* idx = &s.vy.index[std::size_t(y) * s.vy.taps];
    const float* w = &s.vy.weight[std::size_t(y) * s.vy.taps];
    float* acc = s.acc.data();
    for (int k = 0; k < s.vy_used[y]; ++k) {
      const float* src = &s.ring[std::size_t(idx[k] % s.ring_rows) * n];
      const float wk = w[k];
      for (std::size_t i = 0; i < n; ++i) acc[i] += src[i] * wk;
    }
    std::uint8_t* orow = &s.result.pixels[std::size_t(y) * n];
    for (std::size_t i = 0; i < n; ++i) orow[i] = to_sample<std::uint8_t>(acc[i]);
  }
}

// Moves the image out and drops the state, so another begin is needed before push_row or take is
// called again.
Image RowResizer::take() {
  Image out = std::move(st_->result);
  st_.reset();
  return out;
}

Size fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t bw, std::uint32_t bh) {
  if (bw == w && bh == h) return {w, h};
  const double f = std::min(double(bw) / double(w), double(bh) / double(h));
  return {std::max<std::uint32_t>(1, clamp_u32(std::round(double(w) * f))),
          std::max<std::uint32_t>(1, clamp_u32(std::round(double(h) * f)))};
}

// Doubling is done in 64 bits because a hint of 2^31 or more would wrap in 32. Exactly twice does
// not count: with hint 2048, 4096 is false and 4097 true.
bool exceeds_twice(std::uint32_t longer, std::uint32_t hint) { return std::uint64_t(longer) > 2 * std::uint64_t(hint); }

// The longer side lands on hint: 6000x4000 with hint 1500 gives 1500x1000. Nothing here stops a
// hint above the longer side from enlarging, so the caller decides whether to shrink.
Size shrink_box(std::uint32_t w, std::uint32_t h, std::uint32_t hint) {
  const double s = double(hint) / double(std::max(w, h));
  return {std::max<std::uint32_t>(1, clamp_u32(std::round(double(w) * s))),
          std::max<std::uint32_t>(1, clamp_u32(std::round(double(h) * s)))};
}

Image resize_exact(const Image& img, std::uint32_t width, std::uint32_t height) {
  if (width == img.width && height == img.height) return img;
  // Steps of at most kMaxStep per axis keep the kernel small; the last step lands exactly.
  Image cur;
  const Image* from = &img;
  for (;;) {
    std::uint32_t nw = width, nh = height;
    // For 10000 to 100 the ratio is 100, so this step goes to ceil(156.25) = 157 and the next one
    // to 100. An axis within the limit reaches its target at once and keeps it in later steps.
    if (double(from->width) / width > kMaxStep) nw = static_cast<std::uint32_t>(std::ceil(from->width / kMaxStep));
    if (double(from->height) / height > kMaxStep) nh = static_cast<std::uint32_t>(std::ceil(from->height / kMaxStep));
    // Needs its own variable: from the second step on, from points at cur, which must stay intact
    // while it is read.
    Image next = resize_step(*from, nw, nh);
    cur = std::move(next);
    from = &cur;
    if (nw == width && nh == height) return cur;
  }
}

// fit_size gives sides of at least 1, so resize_exact never divides by 0 here.
Image fit_into(Image img, std::uint32_t bw, std::uint32_t bh) {
  const Size s = fit_size(img.width, img.height, bw, bh);
  if (s.width == img.width && s.height == img.height) return img;
  return resize_exact(img, s.width, s.height);
}

Image crop(const Image& img, std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height) {
  Image out;
  out.width = width;
  out.height = height;
  out.layout = img.layout;
  const std::size_t pb = img.pixel_bytes();
  out.pixels.resize(std::size_t(width) * height * pb);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The rectangle is not checked, so one that reaches outside the image would read the wrong
    // pixels or past the buffer.
    std::memcpy(&out.pixels[std::size_t(y) * width * pb], &img.pixels[(std::size_t(top + y) * img.width + left) * pb],
                std::size_t(width) * pb);
  }
  return out;
}

Image to_rgb8(Image img) {
  if (img.layout == PixelLayout::RGB8) return img;
  const unsigned ch = img.channel_count();
  const std::size_t n = std::size_t(img.width) * img.height;
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.layout = PixelLayout::RGB8;
  out.pixels.resize(n * 3);
  // Reads sample k through get, which returns it as 8 bits, so the channel logic is shared by the
  // three sample widths.
  auto put = [&](std::size_t i, auto get) {
    if (ch <= 2) {
      const std::uint8_t v = get(i * ch);
      out.pixels[i * 3] = out.pixels[i * 3 + 1] = out.pixels[i * 3 + 2] = v;
    } else {
      for (unsigned c = 0; c < 3; ++c) out.pixels[i * 3 + c] = get(i * ch + c);
    }
  };
  switch (bytes_per_sample(img.layout)) {
    case 1: {
      const std::uint8_t* p = img.pixels.data();
      for (std::size_t i = 0; i < n; ++i) put(i, [&](std::size_t k) { return p[k]; });
      break;
    }
    case 2: {
      // The scaling rounds to nearest: 128 gives 0, 129 gives 1 and 65535 gives 255. The largest
      // sum, 65535 * 255 + 32767, still fits 32 bits.
      const auto* p = reinterpret_cast<const std::uint16_t*>(img.pixels.data());
      for (std::size_t i = 0; i < n; ++i)
        put(i, [&](std::size_t k) { return static_cast<std::uint8_t>((std::uint32_t(p[k]) * 255 + 32767) / 65535); });
      break;
    }
    default: {
      const auto* p = reinterpret_cast<const float*>(img.pixels.data());
      for (std::size_t i = 0; i < n; ++i)
        put(i, [&](std::size_t k) {
          // Float is taken as 0 to 1 and cut off outside it, with NaN going to 0; 0.5 gives 128.
          const float v = p[k];
          if (!(v > 0.0f)) return std::uint8_t(0);
          if (v >= 1.0f) return std::uint8_t(255);
          return static_cast<std::uint8_t>(v * 255.0f + 0.5f);  // NOLINT(bugprone-incorrect-roundings): v > 0
        });
      break;
    }
  }
  return out;
}

Image apply_orientation(Image img, int orientation) {
  if (orientation < 2 || orientation > 8) return img;
  const std::uint32_t W = img.width, H = img.height;
  // Orientations 5 to 8 exchange the axes, so the output is H wide and W high.
  const bool swap = orientation >= 5;
  Image out;
  out.layout = img.layout;
  out.width = swap ? H : W;
  out.height = swap ? W : H;
  const std::size_t pb = img.pixel_bytes();
  out.pixels.resize(img.pixels.size());
  for (std::uint32_t dy = 0; dy < out.height; ++dy) {
    for (std::uint32_t dx = 0; dx < out.width; ++dx) {
      // Maps backwards, from each output pixel to its source, so every output pixel is written
      // exactly once.
      std::uint32_t sx = dx, sy = dy;
      switch (orientation) {
        case 2: sx = W - 1 - dx; break;
        case 3:
          sx = W - 1 - dx;
          sy = H - 1 - dy;
          break;
        case 4: sy = H - 1 - dy; break;
        case 5:
          sx = dy;
          sy = dx;
          break;
        // A quarter turn clockwise: output (0, 0) comes from the bottom-left pixel (0, H - 1).
        // Case 8 is the opposite turn and starts from the top right.
        case 6:
          sx = dy;
          sy = H - 1 - dx;
          break;
        case 7:
          sx = W - 1 - dy;
          sy = H - 1 - dx;
          break;
        case 8:
          sx = W - 1 - dy;
          sy = dx;
          break;
      }
      std::memcpy(&out.pixels[(std::size_t(dy) * out.width + dx) * pb], &img.pixels[(std::size_t(sy) * W + sx) * pb],
                  pb);
    }
  }
  return out;
}

}  // namespace orvanta::image_util
