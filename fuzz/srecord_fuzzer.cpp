// libFuzzer target: any bytes as a firmware file. A file that passes the scan goes through the block
// planner as the rewrite sends it; every block must stay inside one page and hold consecutive
// addresses, and together the blocks must carry every data byte of the file.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/check.h"
#include "maintenance/block_planner.h"
#include "maintenance/srecord.h"

using namespace kestrin;
using fuzz::Check;

namespace {

void CheckBlock(const BlockPlanner& planner, size_t& carried) {
    const uint32_t start = planner.BlockStart();
    const size_t fill = planner.BlockFill();
    Check(planner.Block().size() == fill);
    Check(fill == 0 || start / kFirmwarePageSize == (start + fill - 1) / kFirmwarePageSize);
    carried += fill;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const FirmwareFileScan scan = ScanFirmwareText(in);
    if (scan.status == FirmwareFileStatus::kDamaged) {
        (void)DamagedRecordLine(scan);
        return 0;
    }
    if (scan.status != FirmwareFileStatus::kOk) return 0;
    BlockPlanner planner;
    size_t carried = 0;
    for (const S2Record& record : scan.image.records) {
        Check(record.address + record.data.size() - 1 <= kMaxS2Address || record.data.empty());
        planner.BeginRecord(record.address);
        for (size_t i = 0; i < record.data.size(); ++i) {
            const uint32_t address = record.address + static_cast<uint32_t>(i);
            if (planner.NeedsFlushBefore(address)) {
                CheckBlock(planner, carried);
                planner.StartBlockAt(address);
            }
            planner.Store(address, record.data[i]);
            Check(planner.BlockStart() + planner.BlockFill() - 1 == address);
        }
    }
    CheckBlock(planner, carried);
    Check(carried == scan.image.total);
    return 0;
}
