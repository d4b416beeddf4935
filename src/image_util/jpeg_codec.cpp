/*
 * Reads JPEG headers, decodes to 8-bit grey or RGB, and encodes RGB thumbnails through libjpeg.
 * Each public function puts its working state on the heap and passes it to an inner function that
 * holds the setjmp; a fatal codec error jumps back there, and the inner function returns 1. The
 * decoder can scale by 1/2, 1/4 or 1/8 while decoding, and can feed each row straight to a
 * resizer, so the full decoded image need not be held. The calls share no state.
 */
#include "image_util/jpeg_codec.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvanta::image_util {
namespace {

// libjpeg reports fatal errors through a callback that must not return: it jumps back to the
// setjmp in the calling function, which then releases the codec and answers the message.
// Only plain data lives between the setjmp and the codec calls.
struct ErrorManager {
  // Must stay the first member: libjpeg holds a pointer to this part, and on_error casts it back
  // to the whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}
// When data runs out libjpeg warns and supplies an end marker, so a cut-off file can still give an
// image, its missing part filled in by the codec.
void on_message(j_common_ptr, int) {}  // warnings (a short file, odd markers) stay silent

// Neither source copies the input: the file or memory must last until the codec is destroyed. The
// file is read ahead in blocks, so its position afterwards means nothing.
void attach(j_decompress_ptr cinfo, const JpegSource& src) {
  if (src.file != nullptr) {
    jpeg_stdio_src(cinfo, src.file);
  } else {
    jpeg_mem_src(cinfo, src.data, static_cast<unsigned long>(src.size));
  }
}

// Kept outside decode_into's frame because locals changed after setjmp have indeterminate values
// after the jump; the error branch needs row and line to free them.
struct DecodeState {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  Image* out = nullptr;
  Size stored;
  std::optional<JpegResample> resample;
  RowResizer* resizer = nullptr;
  bool streamed = false;         // the rows went through the resizer
  std::uint8_t* row = nullptr;   // one CMYK row (malloc'd)
  std::uint8_t* line = nullptr;  // one output row for the resizer (malloc'd)
  std::string error;
};

// The pointers are cleared so that a second call does nothing, and free accepts the ones never
// allocated.
void free_rows(DecodeState* st) {
  std::free(st->row);
  st->row = nullptr;
  std::free(st->line);
  st->line = nullptr;
}

// 0 on success, else the error is in state->error. No C++ object with a destructor lives in
// this frame, so the jump back skips nothing.
int decode_into(DecodeState* st, const JpegSource* src, std::uint32_t keep_at_least) {
  // The error handlers and the jump target must be in place before the first codec call, since
  // creating the codec can already fail.
  st->cinfo.err = jpeg_std_error(&st->err.pub);
  st->err.pub.error_exit = on_error;
  st->err.pub.emit_message = on_message;
  if (setjmp(st->err.jump)) {
    jpeg_destroy_decompress(&st->cinfo);
    free_rows(st);
    st->error = st->err.message;
    return 1;
  }
  jpeg_create_decompress(&st->cinfo);
  // The codec's own buffers (a progressive image keeps all its coefficients) stay within the
  // same limit as the pixels: beyond it the decode fails instead of taking the memory.
  st->cinfo.mem->max_memory_to_use = static_cast<long>(kMaxImageBytes);
  attach(&st->cinfo, *src);
  jpeg_read_header(&st->cinfo, TRUE);
  const std::uint32_t w = st->cinfo.image_width, h = st->cinfo.image_height;
  st->stored = {w, h};
  const bool grey = st->cinfo.jpeg_color_space == JCS_GRAYSCALE;
  // libjpeg converts YCCK to CMYK but not CMYK to RGB, so both are requested as CMYK and turned
  // into RGB row by row below.
  const bool cmyk = st->cinfo.jpeg_color_space == JCS_CMYK || st->cinfo.jpeg_color_space == JCS_YCCK;
  const unsigned out_channels = grey ? 1 : 3;
  // Judged at the stored size, before any scaling: 16384x16384 in colour needs 768 MiB and is
  // refused even if a scaled decode would fit, while in grey it needs 256 MiB and passes.
  if (image_bytes(w, h, out_channels) > kMaxImageBytes) {
    jpeg_destroy_decompress(&st->cinfo);
    st->error = fmt::format("Image is too large: {}x{} needs more than 512 MiB", w, h);
    return 1;
  }
  st->cinfo.out_color_space = grey ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
  const unsigned d = jpeg_scale_denom(std::max(w, h), keep_at_least);
  st->cinfo.scale_num = 1;
  st->cinfo.scale_denom = d;
  jpeg_start_decompress(&st->cinfo);
  // The output size is read after the start call, by which time the codec has applied the scale
  // and rounded it.
  const std::uint32_t ow = st->cinfo.output_width, oh = st->cinfo.output_height;
  Image& out = *st->out;
  out.width = ow;
  out.height = oh;
  out.layout = grey ? PixelLayout::L8 : PixelLayout::RGB8;
  const Size decoded{ow, oh};
  // Rows are streamed only if the header seen earlier matches this one and there is a size change
  // to make. begin stands last, so the resizer starts only when the other conditions hold; if it
  // declines, the whole image is stored instead.
  st->streamed = st->resample && st->resample->stored == st->stored && !(st->resample->to == decoded) &&
                 st->resizer->begin(decoded, out.layout, st->resample->to);
  if (st->streamed) {
    st->line = static_cast<std::uint8_t*>(std::malloc(std::size_t(ow) * out_channels));
  } else {
    out.pixels.resize(std::size_t(ow) * oh * out_channels);
  }
  // CMYK rows need 4 bytes a pixel while the output has 3, so they cannot be read straight into
  // dst.
  if (cmyk) st->row = static_cast<std::uint8_t*>(std::malloc(std::size_t(ow) * 4));
  if ((cmyk && st->row == nullptr) || (st->streamed && st->line == nullptr)) {
    jpeg_destroy_decompress(&st->cinfo);
    free_rows(st);
    st->error = "Out of memory";
    return 1;
  }
  // Adobe writes CMYK inverted (0 is full ink); without its marker the samples are plain.
  const bool inverted = st->cinfo.saw_Adobe_marker;
  while (st->cinfo.output_scanline < oh) {
    std::uint8_t* dst =
        st->streamed ? st->line : &out.pixels[std::size_t(st->cinfo.output_scanline) * ow * out_channels];
    // dst was computed before this read on purpose: reading advances output_scanline, and the
    // offset would then point at the next row.
    JSAMPROW rows[1] = {cmyk ? st->row : dst};
    jpeg_read_scanlines(&st->cinfo, rows, 1);
    if (cmyk) {
      for (std::size_t x = 0; x < ow; ++x) {
        unsigned c = st->row[x * 4], m = st->row[x * 4 + 1], y = st->row[x * 4 + 2], k = st->row[x * 4 + 3];
        // After this, 255 means no ink in either convention.
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // Ink and black multiply, and 127 rounds to the nearest value: c = 200 and k = 130 give
        // (26000 + 127) / 255 = 102, where plain division would give 101.
        dst[x * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
        dst[x * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        dst[x * 3 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
      }
    }
    if (st->streamed) st->resizer->push_row(dst);
  }
  // Still under the setjmp, since finishing can raise an error too; the rows are therefore freed
  // only afterwards, once on either path.
  jpeg_finish_decompress(&st->cinfo);
  jpeg_destroy_decompress(&st->cinfo);
  free_rows(st);
  return 0;
}

struct HeaderState {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  Size size;
  std::string error;
};

// Stops after the header and decodes no pixels; destroying the codec without finishing is allowed
// and releases what it holds.
int header_into(HeaderState* st, const JpegSource* src) {
  st->cinfo.err = jpeg_std_error(&st->err.pub);
  st->err.pub.error_exit = on_error;
  st->err.pub.emit_message = on_message;
  if (setjmp(st->err.jump)) {
    jpeg_destroy_decompress(&st->cinfo);
    st->error = st->err.message;
    return 1;
  }
  jpeg_create_decompress(&st->cinfo);
  attach(&st->cinfo, *src);
  jpeg_read_header(&st->cinfo, TRUE);
  st->size = {st->cinfo.image_width, st->cinfo.image_height};
  jpeg_destroy_decompress(&st->cinfo);
  return 0;
}

struct EncodeState {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

int encode_into(EncodeState* st, const Image* img) {
  st->cinfo.err = jpeg_std_error(&st->err.pub);
  st->err.pub.error_exit = on_error;
  st->err.pub.emit_message = on_message;
  if (setjmp(st->err.jump)) {
    jpeg_destroy_compress(&st->cinfo);
    std::free(st->buffer);
    st->buffer = nullptr;
    return 1;
  }
  jpeg_create_compress(&st->cinfo);
  // Starting from a null buffer, libjpeg allocates with malloc and grows as needed. The final
  // pointer and length are valid only after jpeg_finish_compress, and the caller then owns the
  // memory.
  jpeg_mem_dest(&st->cinfo, &st->buffer, &st->size);
  st->cinfo.image_width = img->width;
  st->cinfo.image_height = img->height;
  st->cinfo.input_components = 3;
  st->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&st->cinfo);  // JFIF 1.01, unit 0, density 1x1, standard Huffman tables
  // TRUE limits the quantisation entries to 255, which baseline JPEG requires.
  jpeg_set_quality(&st->cinfo, 80, TRUE);
  // The defaults would store colour at half resolution in both directions. Factors of 1 keep it at
  // full resolution, and must be set after jpeg_set_defaults, which would overwrite them.
  for (int c = 0; c < st->cinfo.num_components; ++c) {
    st->cinfo.comp_info[c].h_samp_factor = 1;
    st->cinfo.comp_info[c].v_samp_factor = 1;
  }
  st->cinfo.optimize_coding = FALSE;
  st->cinfo.arith_code = FALSE;
  st->cinfo.write_JFIF_header = TRUE;
  st->cinfo.write_Adobe_marker = FALSE;
  st->cinfo.density_unit = 0;
  st->cinfo.X_density = 1;
  st->cinfo.Y_density = 1;
  jpeg_start_compress(&st->cinfo, TRUE);
  const std::size_t stride = std::size_t(img->width) * 3;
  while (st->cinfo.next_scanline < st->cinfo.image_height) {
    // The cast is needed because libjpeg's row type is not const, though compression only reads
    // the row. The offset relies on tightly packed RGB8, as encode_jpeg_rgb8 has checked the
    // layout.
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(&img->pixels[st->cinfo.next_scanline * stride])};
    jpeg_write_scanlines(&st->cinfo, rows, 1);
  }
  jpeg_finish_compress(&st->cinfo);
  jpeg_destroy_compress(&st->cinfo);
  return 0;
}

}  // namespace

// Picks the strongest reduction that still leaves the longer side at keep_at_least or more; 0
// means no scaling. For 6000 and 2000 it tries 750, then 1500, then accepts 3000 and returns 2.
unsigned jpeg_scale_denom(std::uint32_t longer, std::uint32_t keep_at_least) {
  if (keep_at_least == 0) return 1;
  for (unsigned d : {8u, 4u, 2u}) {
    // Rounds up as libjpeg does for scaled sizes: 15993 / 8 counts as 2000, not 1999. The 64-bit
    // sum cannot wrap near the top of the range.
    if ((std::uint64_t(longer) + d - 1) / d >= keep_at_least) return d;
  }
  return 1;
}

Result<Size> read_jpeg_header(const JpegSource& src) {
  auto st = std::make_unique<HeaderState>();
  if (header_into(st.get(), &src) != 0) return Result<Size>::failure(st->error);
  return Result<Size>::success(st->size);
}

Result<JpegDecoded> decode_jpeg(const JpegSource& src, std::uint32_t keep_at_least,
                                std::optional<JpegResample> resample) {
  JpegDecoded result;
  // Lives in this frame, below the one holding the setjmp, so a codec error never skips its
  // destructor.
  RowResizer resizer;
  auto st = std::make_unique<DecodeState>();
  st->out = &result.image;
  st->resample = resample;
  st->resizer = &resizer;
  if (decode_into(st.get(), &src, keep_at_least) != 0) return Result<JpegDecoded>::failure(st->error);
  // When rows were streamed, result.image has a size and layout but no pixels until the resizer's
  // image replaces it.
  if (st->streamed) result.image = resizer.take();
  result.stored = st->stored;
  return Result<JpegDecoded>::success(std::move(result));
}

std::optional<std::string> encode_jpeg_rgb8(const Image& rgb) {
  if (rgb.layout != PixelLayout::RGB8) return std::nullopt;
  // A JPEG header holds each side in 16 bits, so larger or empty images are refused before the
  // codec is set up.
  if (rgb.width == 0 || rgb.height == 0 || rgb.width > 65535 || rgb.height > 65535) return std::nullopt;
  auto st = std::make_unique<EncodeState>();
  if (encode_into(st.get(), &rgb) != 0) return std::nullopt;
  // The length is passed explicitly because JPEG data contains zero bytes. The buffer came from
  // libjpeg's malloc, so it is released with free, not delete.
  std::string bytes(reinterpret_cast<const char*>(st->buffer), st->size);
  std::free(st->buffer);
  return bytes;
}

}  // namespace orvanta::image_util
