/*
 * Emulates vendor-class USB drives for libusb on a umockdev testbed. Plug writes each drive's
 * sysfs record, with its descriptors as hex, into the testbed. It enters a Drive keyed by the
 * device node and hands that node's ioctls to one shared handler. OnIoctl serves each usbfs
 * request under the State mutex, which it shares with the test thread's Plug, Unplug, Stall and
 * WaitingUrbs. A submitted URB either finishes at once into the drive's done queue or, as an IN
 * transfer with nothing to return, waits until a later submission supplies data; a reap copies
 * status and length into the host's own URB.
 */
#include "tests/veldrix/usb_drive.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace kestrin::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Interface 0: status IN (pipe 0), reply IN (pipe 1), command OUT (pipe 2); interface 1: bulk IN
// (pipe 0), bulk OUT (pipe 1). The endpoint numbers are not in pipe order, so only the descriptor
// order gives the pipes.
constexpr uint8_t kStatusIn = 0x84, kReplyIn = 0x81, kCommandOut = 0x02, kBulkIn = 0x83, kBulkOut = 0x01;

// Builds the 18-byte device descriptor: USB 2.0, 64-byte control packets, IDs low byte first
// (vendor 0x1209 becomes 0x09, 0x12), string indices 1, 2 and 3, which Descriptor answers with its
// three texts, and one configuration.
Bytes DeviceDescriptor(const UsbDriveSpec& spec) {
    return {18,   1,    0x00, 0x02, spec.deviceClass, 0, 0, 64, static_cast<uint8_t>(spec.vendorId),
            static_cast<uint8_t>(spec.vendorId >> 8), static_cast<uint8_t>(spec.productId),
            static_cast<uint8_t>(spec.productId >> 8), 0x00, 0x01, 1, 2, 3, 1};
}

// A bulk endpoint descriptor (attribute 2) with a 512-byte maximum packet, written low byte first
// as 0x00, 0x02; the status pipe is declared bulk as well.
Bytes Endpoint(uint8_t address) { return {7, 5, address, 2, 0x00, 0x02, 0}; }

// Two interfaces and configuration value 1; the total length in bytes 2-3 is patched once every
// part is appended.
Bytes ConfigurationDescriptor() {
    Bytes config{9, 2, 0, 0, 2, 1, 0, 0x80, 50};
    const auto append = [&config](const Bytes& more) { config.insert(config.end(), more.begin(), more.end()); };
    append({9, 4, 0, 0, 3, 0xFF, 0, 0, 0});
    append(Endpoint(kStatusIn));
    append(Endpoint(kReplyIn));
    append(Endpoint(kCommandOut));
    append({9, 4, 1, 0, 2, 0xFF, 0, 0, 0});
    append(Endpoint(kBulkIn));
    append(Endpoint(kBulkOut));
    // 9 + 9 + 3 × 7 + 9 + 2 × 7 = 62 bytes, so the low byte holds the whole length and byte 3
    // stays 0.
    config[2] = static_cast<uint8_t>(config.size());
    return config;
}

// UTF-16LE made by pairing each character with a zero byte, so only ASCII text comes out right;
// "QVE-DRIVE" gives length 2 + 18 = 20.
Bytes StringDescriptor(const std::string& text) {
    Bytes d{static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text)
        d.insert(d.end(), {static_cast<uint8_t>(c), 0});
    return d;
}

// Upper-case hex, two digits per byte ({0x12, 0x01} gives "1201"), the form Plug puts after the H:
// descriptors key.
std::string Hex(const Bytes& bytes) {
    std::string hex;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        hex += pair;
    }
    return hex;
}

// One URB the host submitted: its client-side record and buffer, resolved into this process.
struct Urb {
    UMockdevIoctlData* record = nullptr;  // owned reference
    UMockdevIoctlData* buffer = nullptr;  // child of record
    uint8_t endpoint = 0;
    // Status and actual length stay here while the URB is held and reach the host's URB only
    // through Reap.
    int status = 0;
    int actual = 0;

    // Valid because Submit resolves the record with exactly sizeof(usbdevfs_urb) bytes.
    usbdevfs_urb* Fields() const { return reinterpret_cast<usbdevfs_urb*>(record->data); }
};

struct Drive {
    UsbDriveSpec spec;
    std::string sysfs;
    // Set by Unplug; from then on every request but a reap fails with ENODEV, and a reap with
    // nothing left reports ENODEV instead of EAGAIN.
    bool gone = false;
    Bytes reply;                         // the answer to the last command frame, until read
    std::deque<uint8_t> bulk;            // bulk OUT bytes, read back on bulk IN
    std::set<uint8_t> halted;            // endpoints stalled until their halt is cleared
    std::deque<Urb> waiting;             // IN URBs without data yet
    std::deque<Urb> done;                // completed, to be reaped
};

}  // namespace

// Reached from the test thread and from the handler's ioctl callbacks; drives and stall are read
// and written only under mutex.
struct UsbBus::State {
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    mutable std::mutex mutex;
    std::map<std::string, Drive> drives;  // by device node
    // Set by Stall; it fails every control request and every other submission, and each endpoint
    // it fails is added to that drive's halted set.
    bool stall = false;

    // Finds the drive by the node the ioctl came through; drives are never erased, so an unplugged
    // drive is still found and answers as gone, while an unknown node gives null.
    Drive* DriveOf(UMockdevIoctlClient* client) {
        auto it = drives.find(umockdev_ioctl_client_get_devnode(client));
        return it == drives.end() ? nullptr : &it->second;
    }

    // The answer to a control request (setup packet, then OUT data): IN data in `answer`; false
    // for a stall.
    bool Control(Drive& drive, const uint8_t* setup, int length, Bytes& answer) {
        if (stall)
            return false;
        // The setup packet fills the first 8 bytes: request type, request, wValue and wLength, the
        // last two low byte first; length counts those 8 bytes too.
        const uint8_t type = setup[0], request = setup[1];
        const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
        const uint16_t wanted = static_cast<uint16_t>(setup[6] | setup[7] << 8);
        // GET_DESCRIPTOR, GET_STATUS, vendor IN request 1 reading the device ID, and vendor OUT
        // request 1 with one data byte (the first after the setup) storing a new ID; anything
        // else, class requests included, stalls.
        if (type == 0x80 && request == 6)
            answer = Descriptor(drive, value);
        else if (type == 0x80 && request == 0)
            answer = {1, 0};  // self-powered
        else if (type == 0xC0 && request == 1)
            answer = {drive.spec.deviceId};
        else if (type == 0x40 && request == 1 && wanted == 1 && length >= 9)
            drive.spec.deviceId = setup[8];
        else
            return false;
        // Cut to the smallest of the answer, wLength and the room after the setup: an 18-byte
        // device descriptor asked with wLength 8 in a 72-byte buffer returns 8 bytes.
        answer.resize(std::min({answer.size(), static_cast<size_t>(wanted), static_cast<size_t>(length - 8)}));
        return true;
    }

    // wValue's high byte picks the descriptor type and its low byte the index; an unknown type or
    // string index answers with no data rather than a stall.
    Bytes Descriptor(const Drive& drive, uint16_t value) {
        switch (value >> 8) {
        case 1: return DeviceDescriptor(drive.spec);
        case 2: return ConfigurationDescriptor();
        case 3: {
            static const char* const kTexts[] = {nullptr, "VELDRIX", "QVE-DRIVE", "QVE Ver1.00"};
            const int index = value & 0xFF;
            // String index 0 lists the supported languages: one LANGID, 0x0409.
            if (index == 0)
                return {4, 3, 0x09, 0x04};
            return index < 4 ? StringDescriptor(kTexts[index]) : Bytes{};
        }
        default: return {};
        }
    }

    // Carries an OUT transfer; the command pipe's frame makes the reply.
    void Out(Drive& drive, uint8_t endpoint, const uint8_t* data, int length) {
        if (endpoint == kBulkOut) {
            drive.bulk.insert(drive.bulk.end(), data, data + length);
            return;
        }
        // Every OUT pipe but bulk counts as the command pipe: frame 0x8B, 1, …, 11 gives 0, 0,
        // 0x8B, 1, …, 9, and a reply not yet read is overwritten.
        drive.reply.assign(12, 0);
        std::memcpy(drive.reply.data() + 2, data, std::min(length, 10));
    }

    // Fills an IN URB when the drive has something for it; false when it must wait.
    bool In(Drive& drive, Urb& urb) {
        // Status reads never wait and get up to four zero bytes; a reply read takes up to room
        // bytes and drops the rest of the reply; a bulk read leaves the remainder queued, so 100
        // bytes written and 64 read leave 36.
        const size_t room = static_cast<size_t>(urb.buffer->data_len);
        Bytes data;
        if (urb.endpoint == kStatusIn) {
            data.assign(std::min<size_t>(room, 4), 0);
        } else if (urb.endpoint == kReplyIn && !drive.reply.empty()) {
            data.assign(drive.reply.begin(), drive.reply.begin() + std::min(room, drive.reply.size()));
            drive.reply.clear();
        } else if (urb.endpoint == kBulkIn && !drive.bulk.empty()) {
            data.assign(drive.bulk.begin(), drive.bulk.begin() + std::min(room, drive.bulk.size()));
            drive.bulk.erase(drive.bulk.begin(), drive.bulk.begin() + data.size());
        } else {
            return false;
        }
        Deliver(urb, 0, data);
        return true;
    }

    // Data into the host's buffer at `offset` (synchronised back when the URB is reaped).
    static void Deliver(Urb& urb, size_t offset, Bytes& data) {
        // Control reads pass offset 8 so the data lands after the setup packet; an empty answer
        // still sets actual to 0.
        if (!data.empty())
            umockdev_ioctl_data_update(urb.buffer, offset, data.data(), static_cast<gint>(data.size()));
        urb.actual = static_cast<int>(data.size());
    }

    // Waiting IN URBs that can now be answered move to the reaped queue, in order.
    void Serve(Drive& drive) {
        // Front to back, so reads waiting on one pipe are served in submission order; erase
        // returns the next element.
        for (auto it = drive.waiting.begin(); it != drive.waiting.end();) {
            if (!In(drive, *it)) {
                ++it;
                continue;
            }
            drive.done.push_back(*it);
            it = drive.waiting.erase(it);
        }
    }

    long Submit(Drive& drive, UMockdevIoctlClient* client) {
        Urb urb;
        // The ioctl argument is the host's URB pointer; its record, then the buffer it points to
        // with buffer_length bytes, are mirrored into this process.
        urb.record = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb), nullptr);
        const usbdevfs_urb* fields = urb.Fields();
        urb.endpoint = fields->endpoint;
        urb.buffer = umockdev_ioctl_data_resolve(urb.record, offsetof(usbdevfs_urb, buffer),
                                                 static_cast<gsize>(fields->buffer_length), nullptr);
        // Control transfers skip the per-endpoint halt set, though Control still refuses them
        // while the bus stalls.
        const bool halted = stall || drive.halted.count(urb.endpoint) != 0;
        if (fields->type == USBDEVFS_URB_TYPE_CONTROL) {
            Bytes answer;
            if (!Control(drive, urb.buffer->data, urb.buffer->data_len, answer))
                urb.status = -EPIPE;
            else if (urb.buffer->data[0] & 0x80)
                Deliver(urb, 8, answer);
            else
                urb.actual = urb.buffer->data_len - 8;
        } else if (halted) {
            // Remembered per endpoint: after Stall(false) this endpoint keeps failing until
            // CLEAR_HALT removes it.
            drive.halted.insert(urb.endpoint);
            urb.status = -EPIPE;
        } else if (!(urb.endpoint & 0x80)) {
            Out(drive, urb.endpoint, urb.buffer->data, urb.buffer->data_len);
            urb.actual = urb.buffer->data_len;
        } else if (!In(drive, urb)) {
            drive.waiting.push_back(urb);
            return 0;
        }
        drive.done.push_back(urb);
        // A finished OUT may give waiting reads their data, as a command frame gives a waiting
        // reply read its reply.
        Serve(drive);
        return 0;
    }

    long Reap(Drive& drive, UMockdevIoctlClient* client, int& error) {
        // Reaps never block here, with or without NDELAY; EAGAIN tells the host to look again
        // later.
        if (drive.done.empty()) {
            error = drive.gone ? ENODEV : EAGAIN;
            return -1;
        }
        Urb urb = drive.done.front();
        drive.done.pop_front();
        // Status and length go into the host's URB before the URB pointer is handed back.
        umockdev_ioctl_data_update(urb.record, offsetof(usbdevfs_urb, status), reinterpret_cast<guint8*>(&urb.status),
                                   sizeof urb.status);
        umockdev_ioctl_data_update(urb.record, offsetof(usbdevfs_urb, actual_length),
                                   reinterpret_cast<guint8*>(&urb.actual), sizeof urb.actual);
        // The argument points to the host's void* slot, which receives the client-side address of
        // the reaped URB record.
        UMockdevIoctlData* pointer =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), nullptr);
        umockdev_ioctl_data_set_ptr(pointer, 0, urb.record);
        return 0;
    }

    // A discarded URB is reaped with -ENOENT, as usbfs does.
    long Discard(Drive& drive, UMockdevIoctlClient* client, int& error) {
        // DISCARDURB passes the URB pointer itself, compared with each waiting record's client
        // address; a URB already done is not found and gives EINVAL.
        const gulong address = *reinterpret_cast<gulong*>(umockdev_ioctl_client_get_arg(client)->data);
        for (auto it = drive.waiting.begin(); it != drive.waiting.end(); ++it) {
            if (it->record->client_addr != address)
                continue;
            it->status = -ENOENT;
            drive.done.push_back(*it);
            drive.waiting.erase(it);
            return 0;
        }
        error = EINVAL;
        return -1;
    }

    long Request(Drive& drive, UMockdevIoctlClient* client, int& error) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        // Reaps come before the gone check so the host can still collect the URBs Unplug ended.
        if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY)
            return Reap(drive, client, error);
        if (drive.gone) {
            error = ENODEV;
            return -1;
        }
        switch (request) {
        case USBDEVFS_SUBMITURB: return Submit(drive, client);
        case USBDEVFS_DISCARDURB: return Discard(drive, client, error);
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, 4, nullptr);
            // The one capability reported, telling the host it may reap after a disconnect.
            uint32_t value = USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            umockdev_ioctl_data_update(caps, 0, reinterpret_cast<guint8*>(&value), sizeof value);
            return 0;
        }
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData* ep = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, 4, nullptr);
            // Clears only that endpoint's halt; the bus-wide stall flag is untouched.
            drive.halted.erase(static_cast<uint8_t>(*reinterpret_cast<unsigned*>(ep->data)));
            return 0;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_RESET:
        case USBDEVFS_SETINTERFACE:
            return 0;
        default:
            error = ENOTTY;
            return -1;
        }
    }

    // Runs for each ioctl on an attached node; the lock covers only the drive work and is dropped
    // before the client is completed, and TRUE marks the ioctl handled.
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        auto* state = static_cast<State*>(self);
        int error = 0;
        long result;
        {
            std::lock_guard lock(state->mutex);
            Drive* drive = state->DriveOf(client);
            if (!drive) {
                result = -1;
                error = ENODEV;
            } else {
                result = state->Request(*drive, client, error);
            }
        }
        umockdev_ioctl_client_complete(client, result, error);
        return TRUE;
    }
};

UsbBus::UsbBus() : state_(std::make_unique<State>()) {
    state_->testbed = umockdev_testbed_new();
    state_->handler = umockdev_ioctl_base_new();
    g_signal_connect(state_->handler, "handle-ioctl", G_CALLBACK(State::OnIoctl), state_.get());
}

UsbBus::~UsbBus() {
    g_object_unref(state_->testbed);
    g_object_unref(state_->handler);
}

// Port p gives node /dev/bus/usb/001/<p+1> and sysfs 1-<p>: port 3 gives /dev/bus/usb/001/004 and
// 1-3.
std::string UsbBus::Plug(const UsbDriveSpec& spec) {
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", spec.port + 1);
    const std::string sysfs = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(spec.port);
    Bytes descriptors = DeviceDescriptor(spec);
    const Bytes config = ConfigurationDescriptor();
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    char ids[96];
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\nA: idProduct=%04x\nA: devnum=%d\nE: DEVNUM=%03d\n", spec.vendorId,
                  spec.productId, spec.port + 1, spec.port + 1);
    // node + 5 drops "/dev/", so the N: line reads bus/usb/001/004; the descriptors attribute
    // holds the device descriptor followed by the configuration.
    const std::string description = "P: " + sysfs + "\nN: " + std::string(node + 5) + "\nE: DEVNAME=" + node +
                                    "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\nE: BUSNUM=001\n" + ids +
                                    "A: busnum=1\nA: speed=480\nA: bConfigurationValue=1\nH: descriptors=" +
                                    Hex(descriptors) + "\n";
    {
        std::lock_guard lock(state_->mutex);
        // Entered before the testbed learns of the node, so its first ioctl already finds the
        // drive; plugging the same port again replaces the old record with a fresh one.
        Drive& drive = state_->drives[node];
        drive = Drive{};
        drive.spec = spec;
        drive.sysfs = "/sys" + sysfs;
    }
    GError* error = nullptr;
    // On failure umockdev's message is thrown; the drive entry stays in the map.
    if (!umockdev_testbed_add_from_string(state_->testbed, description.c_str(), &error) ||
        !umockdev_testbed_attach_ioctl(state_->testbed, node, state_->handler, &error)) {
        const std::string message = error ? error->message : "umockdev";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    return "/sys" + sysfs;
}

// Matches drives by sysfs path; the gone flag and the -ESHUTDOWN endings are set before the
// testbed removes the device.
void UsbBus::Unplug(const std::string& sysfsPath) {
    {
        std::lock_guard lock(state_->mutex);
        for (auto& [node, drive] : state_->drives) {
            if (drive.sysfs != sysfsPath)
                continue;
            drive.gone = true;  // the waiting URBs end as usbfs ends them when a device leaves
            for (Urb& urb : drive.waiting) {
                urb.status = -ESHUTDOWN;
                drive.done.push_back(urb);
            }
            drive.waiting.clear();
        }
    }
    umockdev_testbed_uevent(state_->testbed, sysfsPath.c_str(), "remove");
    umockdev_testbed_remove_device(state_->testbed, sysfsPath.c_str());
}

void UsbBus::Stall(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->stall = on;
}

// Counts waiting URBs over all drives; an unplugged drive adds none, as Unplug empties its queue.
int UsbBus::WaitingUrbs() const {
    std::lock_guard lock(state_->mutex);
    int waiting = 0;
    for (const auto& [node, drive] : state_->drives)
        waiting += static_cast<int>(drive.waiting.size());
    return waiting;
}

}  // namespace kestrin::test
