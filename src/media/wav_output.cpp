/*
 * Writes decoded audio into a 16-bit PCM WAV file in one pass. transcode_to_wav first writes 44
 * zero bytes to hold the header's place. It then streams whole frames from the decoder through
 * BufferedFile, counting bytes in a total that decode_into updates through a reference. Once
 * decoding ends it seeks back and overwrites the placeholder with the real header. BufferedFile
 * puts a buffered writer in front of a descriptor, so whatever is buffered must be flushed before
 * any seek or close.
 */
#include "media/wav_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "base/result.hpp"

namespace plumora {

namespace {

// Copies only the four characters of the tag and leaves out its terminating NUL.
void put_tag(std::byte* at, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(tag[i]);
}

void put_u16(std::byte* at, std::uint16_t value) {
    at[0] = static_cast<std::byte>(value & 0xFF);
    at[1] = static_cast<std::byte>(value >> 8);
}

// Little-endian, low byte first: 0x12345678 is stored as 78 56 34 12.
void put_u32(std::byte* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

// The largest data size whose RIFF size (data + 36) is still below 2^32.
constexpr std::uint64_t WAV_DATA_LIMIT = 0xFFFFFFDCu;

// Lets this file's own checks reach the user in the same shape as decoder failures.
DecodeError own_error(const char* message) { return DecodeError{message}; }

}  // namespace

// The canonical 44-byte header: one 16-byte "fmt " chunk, then "data".
std::array<std::byte, WAV_HEADER_SIZE> pcm16_wav_header(std::uint16_t channels,
                                                        std::uint32_t sample_rate,
                                                        std::uint32_t data_size) {
    constexpr std::uint16_t PCM = 1;
    constexpr std::uint16_t BITS = 16;
    std::array<std::byte, WAV_HEADER_SIZE> h{};
    // Bytes per frame: stereo gives 2 * 2 = 4, so at 44100 Hz the byte rate written below is
    // 176400.
    const auto block_align = static_cast<std::uint16_t>(channels * (BITS / 8));
    put_tag(&h[0], "RIFF");
    // The RIFF size counts everything after its own field: the remaining 36 header bytes plus the
    // data.
    put_u32(&h[4], data_size + 36);
    put_tag(&h[8], "WAVE");
    put_tag(&h[12], "fmt ");
    put_u32(&h[16], 16);
    put_u16(&h[20], PCM);
    put_u16(&h[22], channels);
    put_u32(&h[24], sample_rate);
    put_u32(&h[28], block_align * sample_rate);
    put_u16(&h[32], block_align);
    put_u16(&h[34], BITS);
    put_tag(&h[36], "data");
    put_u32(&h[40], data_size);
    return h;
}

bool wav_data_fits(std::uint32_t total, std::uint64_t data_size) {
    // total is widened to 64 bits before the sum, so the sum cannot wrap.
    return data_size < WAV_DATA_LIMIT && total + data_size < WAV_DATA_LIMIT;
}

std::string decode_failure_text(const DecodeError& error) {
    std::string text = "Could not decode this audio: ";
    text += error.message.empty() ? "the decoder gave no reason." : error.message;
    return text;
}

Status BufferedFile::create(const std::filesystem::path& path) {
    // The old writer targets the old descriptor, so it goes before fd_ is replaced.
    writer_.reset();
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd_) return Failure{os_error_message(errno)};
    writer_.emplace(fd_.get());
    return Status();
}

Status BufferedFile::write(std::span<const std::byte> bytes) {
    // A write before create, or after close, fails with the bad-descriptor text.
    if (!writer_) return Failure{os_error_message(EBADF)};
    writer_->append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Once the writer has failed, finish() is what hands back its failure.
    return writer_->failed() ? writer_->finish() : Status();
}

Status BufferedFile::flush() {
    if (!writer_) return Failure{os_error_message(EBADF)};
    return writer_->finish();
}

Status BufferedFile::rewind() {
    // Seeks the descriptor itself, not the writer: bytes still buffered would land after the new
    // offset, so callers flush first.
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return Failure{os_error_message(errno)};
    return Status();
}

Status BufferedFile::close() {
    // The writer goes before the descriptor it writes to is closed.
    writer_.reset();
    return fd_.close();
}

namespace {

// Steps that run between opening the decoder and its release. A failure of
// the decoder reaches the user as a decode failure; a failed write (a full
// disk) with the system's own text.
Status decode_into(AudioDecoder& decoder, BufferedFile& file, std::uint32_t& total) {
    auto failed = [](const DecodeError& error) -> Status {
        return Failure{decode_failure_text(error)};
    };
    const PcmFormat format = decoder.format();
    // Only mono or stereo is written, and a positive rate keeps the duration division meaningful.
    if ((format.channels != 1 && format.channels != 2) || format.sample_rate <= 0) {
        return failed(own_error("Choose mono or stereo audio."));
    }
    const std::size_t block_align = static_cast<std::size_t>(format.channels) * 2;
    for (;;) {
        DecodeStep step = decoder.read();
        if (auto* error = std::get_if<DecodeError>(&step)) return failed(*error);
        if (std::holds_alternative<EndOfStream>(step)) break;
        const DecodedBlock& block = std::get<DecodedBlock>(step);
        if (block.format != format)
            return failed(own_error("The audio format changed while decoding."));
        // Whole frames only: a partial frame at the end of a buffer is dropped.
        const std::size_t whole = block.samples.size() - block.samples.size() % block_align;
        // Checked before writing, so the file never holds more data than the header's 32-bit sizes
        // can state.
        if (!wav_data_fits(total, whole)) {
            return failed(own_error("The decoded audio exceeds the 4 GiB WAV format limit."));
        }
        // A stereo block of 10 bytes writes 8 here, and the 2 left over are not carried into the
        // next block.
        if (Status error = file.write(block.samples.first(whole)); error.failed()) return error;
        // The narrowing loses nothing, because wav_data_fits has just kept total plus whole below
        // the limit.
        total += static_cast<std::uint32_t>(whole);
    }
    // A stream that ends without one whole frame is a failure, not an empty WAV.
    if (total == 0) return failed(own_error("The file has no audio frames."));
    return Status();
}

}  // namespace

Status transcode_to_wav(const OpenDecoder& open_decoder, const std::filesystem::path& source,
                        const std::filesystem::path& destination, double& duration) {
    BufferedFile file;
    if (Status error = file.create(destination); error.failed()) return error;
    // The header needs the data size, which is known only after decoding, so zeros hold its place.
    const std::array<std::byte, WAV_HEADER_SIZE> room{};
    if (Status error = file.write(room); error.failed()) return error;

    PcmFormat format;
    std::uint32_t total = 0;
    {
        // The inner scope releases the decoder at its closing brace, before the header is written
        // and the file closed.
        OpenDecoderResult opened = open_decoder(source);
        if (!opened) return Failure{decode_failure_text(opened.error())};
        std::unique_ptr<AudioDecoder> decoder = std::move(opened).value();
        // Kept outside the scope for the header and the duration after the decoder is gone.
        format = decoder->format();
        if (Status error = decode_into(*decoder, file, total); error.failed()) return error;
    }

    const auto header = pcm16_wav_header(static_cast<std::uint16_t>(format.channels),
                                         static_cast<std::uint32_t>(format.sample_rate), total);
    // Flushed before the seek, so buffered samples reach their own place and cannot be written
    // over the header.
    if (Status error = file.flush(); error.failed()) return error;
    if (Status error = file.rewind(); error.failed()) return error;
    if (Status error = file.write(header); error.failed()) return error;
    // close() does not flush, so the header has to leave the buffer here.
    if (Status error = file.flush(); error.failed()) return error;
    if (Status error = file.close(); error.failed()) return error;
    // Bytes divided by bytes per second: 176400 bytes of stereo at 44100 Hz give 176400 / (2 * 2 *
    // 44100) = 1.0 second.
    duration = static_cast<double>(total) /
               (2.0 * format.channels * static_cast<double>(format.sample_rate));
    return Status();
}

}  // namespace plumora
