/*
 * Emulates a drive whose firmware only carries bytes, as the simulator's Firmware. Write sorts
 * each frame by pipe: a command frame turns into a 12-byte reply queued on the reply pipe,
 * bulk-out bytes join one byte stream, and any other pipe keeps whole messages. Read serves the
 * status word, slices of the bulk stream, or one queued message. Control handles only the
 * device-ID vendor request, against the shared DriveMemory. Reset empties the queues but keeps the
 * pipe roles chosen at construction.
 */
#include "sim/basic_firmware.h"

#include <algorithm>

namespace drivesim {

// Decodes UTF-8 by hand. A lead byte's top bits give the count of continuation bytes, for example
// 110xxxxx gives one and keeps its low five bits. Each continuation byte then adds six bits. Code
// points from 0x10000 upward become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, giving
// 0xD83D and 0xDE00.
std::u16string Utf16FromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t code = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        // For multi-byte sequences this requires the last continuation byte to lie inside the
        // text. A single byte always passes.
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            const auto follow = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            ok = (follow & 0xC0) == 0x80;
            code = code << 6 | (follow & 0x3F);
        }
        // A bad lead byte, a truncated sequence or a wrong continuation byte yields one U+FFFD and
        // moves on by a single byte, so the next byte is examined afresh.
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

BasicFirmware::BasicFirmware(const DriveSpec& spec, DriveMemory& memory)
    : spec_(spec), memory_(memory), commandPipe_{0, 2}, statusPipe_{0, 0} {
    // Command set QVI swaps the roles: commands then arrive on (0,0) and the status word is read
    // from (0,2).
    if (spec.set == "QVI")
        std::swap(commandPipe_, statusPipe_);
}

std::u16string BasicFirmware::String(uint8_t index) const {
    switch (index) {
        case 1: return u"Kestrin simulated drive";
        case 2: return Utf16FromUtf8(spec_.type);
        case 3: return Utf16FromUtf8(spec_.version);
        default: return {};
    }
}

bool BasicFirmware::Write(PipeAddress pipe, const std::vector<uint8_t>& data) {
    if (pipe == commandPipe_) {
        std::vector<uint8_t> reply(kReplyLength, 0);
        // The reply's first two bytes stay zero as the statuses, and at most ten frame bytes
        // follow. Shorter frames leave zeros after them.
        std::copy_n(data.begin(), std::min(data.size(), kReplyLength - 2), reply.begin() + 2);
        messages_[Key(kReplyPipe)].push_back(std::move(reply));
    } else if (pipe == kBulkOut) {
        bulk_.insert(bulk_.end(), data.begin(), data.end());
    } else {
        messages_[Key(pipe)].push_back(data);
    }
    return true;
}

std::optional<std::vector<uint8_t>> BasicFirmware::Read(PipeAddress pipe, uint32_t maxLength) {
    // The status pipe is checked before any queue, so reading it never consumes anything.
    if (pipe == statusPipe_)
        return std::vector<uint8_t>(std::min<uint32_t>(4, maxLength), 0);
    if (pipe == kBulkIn) {
        if (bulk_.empty())
            return std::nullopt;
        // Unlike whole messages, the bulk stream keeps whatever exceeds maxLength for the next
        // read.
        const size_t n = std::min<size_t>(bulk_.size(), maxLength);
        std::vector<uint8_t> out(bulk_.begin(), bulk_.begin() + static_cast<long>(n));
        bulk_.erase(bulk_.begin(), bulk_.begin() + static_cast<long>(n));
        return out;
    }
    auto& queue = messages_[Key(pipe)];
    if (queue.empty())
        return std::nullopt;
    std::vector<uint8_t> out = std::move(queue.front());
    queue.pop_front();
    if (out.size() > maxLength)
        out.resize(maxLength);  // a transfer takes one message; what does not fit is lost
    return out;
}

std::optional<std::vector<uint8_t>> BasicFirmware::Control(const veldrix::UsbSetup& setup,
                                                           const std::vector<uint8_t>& data) {
    // Masking bit 7 ignores the direction, so one test covers both reading and writing the ID.
    const bool vendorToDevice = (setup.requestType & 0x7F) == veldrix::kUsbTypeVendor;
    if (!vendorToDevice || setup.request != veldrix::kDeviceIdRequest || setup.length != 1)
        return std::nullopt;
    if (setup.IsIn())
        return std::vector<uint8_t>{memory_.DeviceId()};
    // An OUT request with no data byte makes at() throw std::out_of_range.
    memory_.SetDeviceId(data.at(0));
    return std::vector<uint8_t>{};
}

void BasicFirmware::Reset() {
    messages_.clear();
    bulk_.clear();
}

}  // namespace drivesim
