/*
 * Decodes a Brotli stream held in memory by running the library's streaming decoder over a 64 KiB
 * stack buffer and appending each round's output to the result.
 */
#include "app_context/brotli_decompress.h"

#include <brotli/decode.h>

#include <memory>

namespace tolv {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

Result<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return fail("Could not create a Brotli decoder");
  std::string out;
  std::size_t available_in = compressed.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::uint8_t chunk[65536];
  for (;;) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    // The decoder advances next_in and available_in itself, so each round goes on where the last
    // one stopped.
    auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                                nullptr);
    // Appended before the status is judged, because the final round can carry output too; with
    // 60000 of 65536 bytes still free, 5536 are added.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was offered from the first call on, so a request for more means the stream was cut
    // short.
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("Truncated Brotli stream");
    return fail(std::string("Invalid Brotli stream: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

}  // namespace tolv
