// Firmware rewrite of a 512 KiB image on a simulated drive through VELDRIX: bytes per second and
// transfers per block, against the bare round trip of the library measured in the same run.
// Run by maintenance_bench.sh, which starts the drive and sets VELDRIX_SIM_DIR.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/clock.h"
#include "base/message_channel.h"
#include "bench/round_trip.h"
#include "maintenance/firmware_writer.h"
#include "maintenance/srecord.h"
#include "maintenance/veldrix_loader_pipes.h"
#include "veldrix/veldrix.h"

namespace {

using Clock = std::chrono::steady_clock;

// 512 KiB is 524288 bytes, so 32-byte records give 16384 S2 records; main also requires the
// rewrite to report exactly this many bytes done.
constexpr uint32_t kImageSize = 512 * 1024;
constexpr uint32_t kBytesPerRecord = 32;

// Wall-clock time from `since` until now, in seconds.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// S2 records of kBytesPerRecord bytes covering 0 to kImageSize - 1, between a header and an end record.
std::string ImageText() {
    std::string text = "S00600004844521B\r\n";
    char field[16];
    for (uint32_t address = 0; address < kImageSize; address += kBytesPerRecord) {
        // The S-record sum starts with the count byte and the address. Casting to uint8_t keeps
        // the sum modulo 256, which equals the sum of the three address bytes: for address
        // 0x012340 it is 36 + 0x01 + 0x23 + 0x40 = 136.
        uint8_t sum = static_cast<uint8_t>(kBytesPerRecord + 4 + (address >> 16) + (address >> 8) + address);
        // The count, 36, covers three address bytes, 32 data bytes and the checksum byte. S2
        // records carry a 24-bit address, written here as six hex digits.
        std::snprintf(field, sizeof field, "%02X%06X", kBytesPerRecord + 4, address);
        text += std::string("S2") + field;
        for (uint32_t i = 0; i < kBytesPerRecord; ++i) {
            // A fixed pattern that changes from byte to byte and from record to record, so every
            // run writes the same image.
            const auto byte = static_cast<uint8_t>((address + i) * 7 + (address >> 8));
            sum = static_cast<uint8_t>(sum + byte);
            std::snprintf(field, sizeof field, "%02X", byte);
            text += field;
        }
        // The record ends with the one's complement of the low byte of the sum.
        std::snprintf(field, sizeof field, "%02X\r\n", static_cast<uint8_t>(~sum));
        text += field;
    }
    return text + "S804000000FB\r\n";
}

// Counts the transfers the rewrite makes on the pipes.
class CountingPipes final : public kestrin::LoaderPipes {
public:
    // Forwards every call to `inner_` unchanged and only counts it.
    explicit CountingPipes(kestrin::LoaderPipes& inner) : inner_(inner) {}
    int Write(kestrin::LoaderPipe pipe, std::span<const uint8_t> bytes) override {
        // Each call counts as one transfer, whatever its size and result.
        ++transfers;
        return inner_.Write(pipe, bytes);
    }
    int Read(kestrin::LoaderPipe pipe, std::span<uint8_t> buffer) override {
        ++transfers;
        return inner_.Read(pipe, buffer);
    }
    long transfers = 0;

private:
    kestrin::LoaderPipes& inner_;
};

// Counts the blocks (block writes) of the rewrite.
class CountingLink final : public kestrin::FirmwareLink {
public:
    explicit CountingLink(kestrin::FirmwareLink& inner) : inner_(inner) {}
    bool ShortCommand(uint8_t code, uint8_t arg, kestrin::ShortReply& reply) override {
        return inner_.ShortCommand(code, arg, reply);
    }
    // Only block writes are counted; block reads and short commands pass through uncounted.
    kestrin::BlockTransfer BlockWrite(uint32_t address, std::span<const uint8_t> data) override {
        ++blocks;
        return inner_.BlockWrite(address, data);
    }
    kestrin::BlockTransfer BlockRead(uint32_t address, std::span<uint8_t> data) override {
        return inner_.BlockRead(address, data);
    }
    long blocks = 0;

private:
    kestrin::FirmwareLink& inner_;
};

}  // namespace

int main(int argc, char** argv) {
    // Round trips for the library measurement, 20000 by default.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const bench::VeldrixSession session;
    const int32_t device = VELDRIX_OpenDevice();
    if (device < 0) {
        std::fprintf(stderr, "maintenance_bench: no drive (start veldrix-sim, set VELDRIX_SIM_DIR)\n");
        return 1;
    }
    const auto file = std::filesystem::temp_directory_path() / ("maintenance-bench-" + std::to_string(getpid()) + ".mot");
    std::ofstream(file, std::ios::binary) << ImageText();

    // A tenth of the rounds runs first and is discarded.
    bench::VeldrixRate(device, rounds / 10);  // warm up
    const double roundTrips = bench::VeldrixRate(device, rounds);

    auto start = Clock::now();
    // The file check is timed on its own, for the "of which the file check" line.
    const kestrin::FirmwareFileScan scan = kestrin::ScanFirmwareFile(file);
    const double scanSeconds = Seconds(start);

    // The layers nest as link → CountingLink → PipeFirmwareLink → CountingPipes →
    // VeldrixLoaderPipes, so both counters observe the same single rewrite.
    kestrin::VeldrixLoaderPipes veldrixPipes(device);
    CountingPipes pipes(veldrixPipes);
    kestrin::PipeFirmwareLink pipeLink(pipes);
    CountingLink link(pipeLink);
    kestrin::MessageChannel channel;  // never started: the rewrite's lines are dropped
    const kestrin::Clock clock;
    start = Clock::now();
    const kestrin::FirmwareRewriteResult result = kestrin::WriteFirmwareFile(link, channel, clock, file);
    const double rewriteSeconds = Seconds(start);
    // The temporary image and the device are released before the results are checked, so the
    // failure path below leaves neither behind.
    std::filesystem::remove(file);
    VELDRIX_CloseDevice(device);
    // All four must hold before any figure is printed: a positive round-trip rate, a clean scan, a
    // completed rewrite and the full byte count.
    if (roundTrips <= 0 || scan.status != kestrin::FirmwareFileStatus::kOk ||
        result.outcome != kestrin::FirmwareOutcome::kCompleted || result.bytesDone != static_cast<int>(kImageSize)) {
        std::fprintf(stderr, "maintenance_bench: the round trip or the rewrite failed\n");
        return 1;
    }
    // Each round trip of the library is one write and one read: the floor of the rewrite's time.
    const double floorSeconds = pipes.transfers / 2.0 / roundTrips;
    std::printf("image                                 %u bytes in %u-byte S2 records\n", kImageSize, kBytesPerRecord);
    std::printf("rewrite (check, write, read back)     %10.3f s   %10.0f bytes/s\n", rewriteSeconds,
                kImageSize / rewriteSeconds);
    std::printf("  of which the file check             %10.3f s\n", scanSeconds);
    std::printf("blocks                                %10ld\n", link.blocks);
    // The average number of pipe transfers each block write needed.
    std::printf("transfers                             %10ld   %.2f per block\n", pipes.transfers,
                static_cast<double>(pipes.transfers) / link.blocks);
    std::printf("library round trip (write + read)     %10.0f per s  (%.1f us each)\n", roundTrips, 1e6 / roundTrips);
    // For example, 40000 transfers at 10000 round trips/s give a 2 s floor, and a 3 s rewrite then
    // prints 1.50.
    std::printf("floor: transfers / 2 round trips      %10.3f s   rewrite / floor %.2f\n", floorSeconds,
                rewriteSeconds / floorSeconds);
    return 0;
}
