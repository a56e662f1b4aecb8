// The libusb backend: real drives on the USB bus. A drive is a vendor-class device whose VID:PID is
// listed in the configuration file ($XDG_CONFIG_HOME/veldrix/usb-ids, /etc/veldrix/usb-ids) or in
// VELDRIX_USB_IDS; pipe p of interface i is the p-th endpoint of the interface in descriptor order.
// Without a USB bus (or without libusb support) the backend simply finds nothing.
#include <libusb-1.0/libusb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "veldrix/backend.h"

namespace veldrix {
namespace {

using UsbId = std::pair<uint16_t, uint16_t>;

// "vvvv:pppp" items (hexadecimal) separated by blanks, commas or line ends; '#' starts a comment.
void ParseUsbIds(const std::string& text, std::set<UsbId>& ids) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Everything from '#' on is dropped before splitting, so "1234:abcd # bench" yields one
        // id.
        line = line.substr(0, line.find('#'));
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            unsigned vid = 0, pid = 0;
            char colon = 0;
            std::istringstream item(word);
            // Each word must read as hex, a colon, then hex, both within 16 bits. A word such as
            // "12345:1" or "12:" is logged and skipped, and parsing goes on.
            if (item >> std::hex >> vid >> colon >> pid && colon == ':' && vid <= 0xFFFF && pid <= 0xFFFF)
                ids.emplace(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid));
            else
                DebugLog("libusb: ignoring USB id \"%s\"", word.c_str());
        }
    }
}

std::set<UsbId> ConfiguredUsbIds() {
    std::set<UsbId> ids;
    // XDG_CONFIG_HOME falls back to $HOME/.config. With neither set, the user file becomes
    // "/veldrix/usb-ids".
    std::string home = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    if (home.empty() && std::getenv("HOME"))
        home = std::string(std::getenv("HOME")) + "/.config";
    // Both files are read in turn and their ids merged. A file that cannot be opened yields no
    // text and adds nothing.
    for (const std::string& file : {std::string("/etc/veldrix/usb-ids"), home + "/veldrix/usb-ids"}) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        ParseUsbIds(text.str(), ids);
    }
    // The environment list adds to the files' ids; it does not replace them.
    if (const char* env = std::getenv("VELDRIX_USB_IDS"))
        ParseUsbIds(env, ids);
    return ids;
}

timeval TimevalUntil(Deadline deadline) {
    // A deadline already past clamps to zero, which turns libusb's event handling into a
    // non-blocking poll.
    const auto left = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now()).count());
    return timeval{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
}

unsigned MillisecondsUntil(Deadline deadline) {
    // Rounding up turns 2.3 ms left into 3, so the libusb timeout never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<unsigned>(std::clamp<long long>(left, 1, UINT_MAX));  // libusb: 0 would mean forever
}

// Keeps a libusb transfer and its own buffer alive until libusb is done with it, even when the
// caller has gone (withdrawn transfers are completed into this buffer only).
struct InFlight {
    std::shared_ptr<Transfer> transfer;
    std::vector<uint8_t> buffer;
    libusb_transfer* usb = nullptr;
    // The pipe's mutex and pending set are shared rather than borrowed, so TransferDone can still
    // unlist the flight after its LibusbPipe is destroyed.
    std::shared_ptr<std::mutex> pendingMutex;
    std::shared_ptr<std::set<InFlight*>> pending;
};

// libusb calls this once per submitted transfer, whether it completed, failed or was cancelled.
// Any status other than COMPLETED finishes the Transfer as failed.
void LIBUSB_CALL TransferDone(libusb_transfer* usb) {
    auto* flight = static_cast<InFlight*>(usb->user_data);
    const bool ok = usb->status == LIBUSB_TRANSFER_COMPLETED;
    // The data comes from the flight's own buffer. For an out transfer this is the copy of what
    // was sent.
    flight->transfer->Finish(ok, flight->buffer.data(), static_cast<uint32_t>(usb->actual_length));
    {
        std::lock_guard lock(*flight->pendingMutex);
        flight->pending->erase(flight);
    }
    // Both the libusb transfer and the flight are freed here, after the flight has left the
    // pending set.
    libusb_free_transfer(usb);
    delete flight;
}

class LibusbPipe : public Pipe {
public:
    LibusbPipe(libusb_context* ctx, std::shared_ptr<libusb_device_handle> handle, uint8_t endpoint, uint8_t type)
        : ctx_(ctx), handle_(std::move(handle)), endpoint_(endpoint), type_(type) {}
    ~LibusbPipe() override { LibusbPipe::Close(); }

    // Clears a halt condition on the endpoint.
    bool ResetPipe(Deadline) override { return !closed_ && libusb_clear_halt(handle_.get(), endpoint_) == 0; }

    // Cancellation is only requested here. The cancelled transfers finish later in TransferDone
    // when events are handled.
    bool AbortPipe(Deadline deadline) override {
        CancelAll();
        return !closed_;
    }

    bool Submit(const std::shared_ptr<Transfer>& transfer, Deadline) override {
        const bool in = (endpoint_ & LIBUSB_ENDPOINT_IN) != 0;
        // A direction that differs from the endpoint's, or a length that libusb's int cannot hold,
        // fails the transfer at once and marks it finished, so nobody waits on it.
        if (closed_ || transfer->In() != in || transfer->Length() > INT_MAX) {
            transfer->Finish(false, nullptr, 0);
            return false;
        }
        auto* flight = new InFlight{transfer, {}, libusb_alloc_transfer(0), pendingMutex_, pending_};
        // Data passes through a private buffer: an out transfer's bytes are copied now, and an in
        // transfer's bytes are handed over only by Finish, so libusb never writes into the
        // caller's memory.
        flight->buffer.assign(transfer->Length(), 0);
        if (!in)
            std::copy_n(transfer->OutData(), transfer->Length(), flight->buffer.begin());
        const int length = static_cast<int>(transfer->Length());
        // Timeout 0 means libusb never times the transfer out. Deadlines are kept by Progress and
        // Cancel instead.
        if (type_ == LIBUSB_TRANSFER_TYPE_INTERRUPT)
            libusb_fill_interrupt_transfer(flight->usb, handle_.get(), endpoint_, flight->buffer.data(), length,
                                           TransferDone, flight, 0);
        else
            libusb_fill_bulk_transfer(flight->usb, handle_.get(), endpoint_, flight->buffer.data(), length,
                                      TransferDone, flight, 0);
        // Cancel uses backendId to find the flight and checks it against pending_ before use,
        // since TransferDone may already have freed it.
        transfer->backendId = reinterpret_cast<uintptr_t>(flight);
        // The lock is held across the submit, so TransferDone, which unlists under the same lock,
        // cannot run for this flight before it is inserted.
        std::lock_guard lock(*pendingMutex_);
        if (libusb_submit_transfer(flight->usb) != 0) {
            // A refused flight was never listed, so it is freed here directly.
            libusb_free_transfer(flight->usb);
            delete flight;
            transfer->Finish(false, nullptr, 0);
            return false;
        }
        pending_->insert(flight);
        return true;
    }

    bool Progress(Transfer& transfer, Deadline deadline) override {
        // Events are handled for the whole context, so other transfers may complete during this
        // call too. The do-while gives at least one non-blocking pass even when the deadline has
        // passed.
        do {
            timeval tv = TimevalUntil(deadline);
            libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
        } while (!transfer.Finished() && SteadyClock::now() < deadline);
        return transfer.Finished();
    }

    void Cancel(Transfer& transfer) override {
        {
            std::lock_guard lock(*pendingMutex_);
            auto* flight = reinterpret_cast<InFlight*>(transfer.backendId);
            // Only a flight still in pending_ is live. The Transfer is then finished as failed at
            // once, without waiting for libusb's callback.
            if (pending_->count(flight) != 0)
                libusb_cancel_transfer(flight->usb);
        }
        transfer.Finish(false, nullptr, 0);
    }

    void Close() override {
        closed_ = true;
        // Flights still pending finish through TransferDone, which relies on the shared set and
        // mutex rather than on this pipe.
        CancelAll();
    }

private:
    void CancelAll() {
        std::lock_guard lock(*pendingMutex_);
        for (InFlight* flight : *pending_)
            libusb_cancel_transfer(flight->usb);
    }

    libusb_context* ctx_;
    std::shared_ptr<libusb_device_handle> handle_;
    const uint8_t endpoint_;
    const uint8_t type_;
    std::atomic<bool> closed_{false};
    std::shared_ptr<std::mutex> pendingMutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::set<InFlight*>> pending_ = std::make_shared<std::set<InFlight*>>();
};

class LibusbDevice : public UsbDevice {
public:
    // handle_ closes through libusb_close, and every pipe shares it, so the device handle stays
    // open until the device and its last pipe are gone.
    LibusbDevice(libusb_context* ctx, libusb_device_handle* handle) : ctx_(ctx), handle_(handle, libusb_close) {
        // Auto-detach lets claiming an interface take it over from a kernel driver.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        // If the active configuration cannot be read, config_ stays null and every OpenPipe fails.
        libusb_get_active_config_descriptor(libusb_get_device(handle), &config_);
    }
    ~LibusbDevice() override {
        if (config_)
            libusb_free_config_descriptor(config_);
    }

    std::shared_ptr<Pipe> OpenPipe(uint8_t iface, uint8_t pipe, bool, Deadline) override {
        // Only alternate setting 0 is used. The interface is found by its position but claimed by
        // its bInterfaceNumber.
        if (closed_ || !config_ || iface >= config_->bNumInterfaces || config_->interface[iface].num_altsetting < 1)
            return nullptr;
        const libusb_interface_descriptor& alt = config_->interface[iface].altsetting[0];
        if (pipe >= alt.bNumEndpoints)
            return nullptr;
        if (!ClaimInterface(alt.bInterfaceNumber))
            return nullptr;
        const libusb_endpoint_descriptor& ep = alt.endpoint[pipe];
        // The pipe keeps the endpoint address, direction bit included, and the transfer type that
        // Submit uses to choose bulk or interrupt.
        return std::make_shared<LibusbPipe>(ctx_, handle_, ep.bEndpointAddress,
                                            ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK);
    }

    void Close() override { closed_ = true; }
    // Hot-plug names removals by path only.
    bool Gone() const override { return false; }

protected:
    int ControlTransfer(const UsbSetup& setup, uint8_t* data, Deadline deadline) override {
        if (closed_)
            return -1;
        // data goes straight to libusb, so it must hold setup.length bytes. Any libusb error
        // becomes -1.
        const int got = libusb_control_transfer(handle_.get(), setup.requestType, setup.request, setup.value,
                                                setup.index, data, setup.length, MillisecondsUntil(deadline));
        return got < 0 ? -1 : got;
    }

    bool PortReset(Deadline) override { return !closed_ && libusb_reset_device(handle_.get()) == 0; }

private:
    bool ClaimInterface(int number) {
        std::lock_guard lock(mutex_);
        // A second pipe on an already claimed interface reuses the claim instead of claiming it
        // again.
        if (claimed_.count(number) != 0)
            return true;
        if (libusb_claim_interface(handle_.get(), number) != 0)
            return false;
        claimed_.insert(number);
        return true;
    }

    libusb_context* ctx_;
    std::shared_ptr<libusb_device_handle> handle_;
    libusb_config_descriptor* config_ = nullptr;
    std::atomic<bool> closed_{false};
    std::mutex mutex_;
    std::set<int> claimed_;
};

class LibusbBackend : public Backend {
public:
    LibusbBackend() : ids_(ConfiguredUsbIds()) {
        status_ = libusb_init(&ctx_);
        // On failure ctx_ stays null and every method below finds or does nothing. status_ keeps
        // the error for Describe.
        if (status_ != 0) {
            ctx_ = nullptr;
            return;
        }
        // libusb's own logging is silenced unless VELDRIX_DEBUG is set.
        if (std::getenv("VELDRIX_DEBUG") == nullptr)
            libusb_set_option(ctx_, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        SetUpEvents();
    }

    ~LibusbBackend() override {
        if (!ctx_)
            return;
        if (hotplug_)
            libusb_hotplug_deregister_callback(ctx_, hotplug_);
        // The notifiers are cleared before libusb_exit so libusb no longer calls back into this
        // object while it shuts down. The two descriptors are closed only after that.
        libusb_set_pollfd_notifiers(ctx_, nullptr, nullptr, nullptr);
        libusb_exit(ctx_);
        close(queueFd_);
        close(epoll_);
    }

    const char* Name() const override { return "libusb"; }

    std::string Describe() const override {
        if (!ctx_)
            return std::string("no USB access (") + libusb_error_name(status_) + "), no drives";
        return std::to_string(ids_.size()) + " VID:PID entries, hot-plug " + (hotplug_ ? "on" : "off");
    }

    std::vector<std::string> ListPresent() override {
        std::vector<std::string> paths;
        if (!ctx_)
            return paths;
        libusb_device** list = nullptr;
        // A negative count means the list failed: nothing is found and nothing is freed.
        const ssize_t count = libusb_get_device_list(ctx_, &list);
        for (ssize_t i = 0; i < count; ++i) {
            if (IsDrive(list[i]))
                paths.push_back(PathOf(list[i]));
        }
        if (count >= 0)
            libusb_free_device_list(list, 1);
        return paths;
    }

    std::unique_ptr<Device> Open(const std::string& path, Deadline) override {
        if (!ctx_)
            return nullptr;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(ctx_, &list);
        libusb_device_handle* handle = nullptr;
        // The search stops at the first drive with a matching path that opens. A match that fails
        // to open leaves handle null, and the search goes on.
        for (ssize_t i = 0; i < count && !handle; ++i) {
            if (IsDrive(list[i]) && PathOf(list[i]) == path && libusb_open(list[i], &handle) != 0)
                handle = nullptr;
        }
        if (count >= 0)
            libusb_free_device_list(list, 1);
        if (!handle)
            return nullptr;
        // The new device takes over the handle and closes it when the last user drops it.
        return std::make_unique<LibusbDevice>(ctx_, handle);
    }

    int EventDescriptor() const override { return epoll_; }

    void TakeEvents(std::vector<DeviceEvent>& events) override {
        if (!ctx_)
            return;
        timeval zero{0, 0};
        // This zero-timeout pass is what lets Hotplug queue arrivals and removals. The eventfd is
        // then drained so the epoll descriptor stops reporting readiness, and the queue is moved
        // out under its lock.
        libusb_handle_events_timeout_completed(ctx_, &zero, nullptr);  // runs the hot-plug callback
        uint64_t count;
        while (read(queueFd_, &count, sizeof count) == sizeof count) {
        }
        std::lock_guard lock(queueMutex_);
        events.insert(events.end(), queue_.begin(), queue_.end());
        queue_.clear();
    }

private:
    void SetUpEvents() {
        // The one epoll descriptor covers the eventfd used for hot-plug and every libusb
        // descriptor, kept in step through the notifiers as libusb adds or drops them.
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        queueFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        AddFd(queueFd_, POLLIN, this);
        if (const libusb_pollfd** fds = libusb_get_pollfds(ctx_)) {
            for (const libusb_pollfd** fd = fds; *fd; ++fd)
                AddFd((*fd)->fd, (*fd)->events, this);
            libusb_free_pollfds(fds);
        }
        libusb_set_pollfd_notifiers(ctx_, AddFd, RemoveFd, this);
        // Without hot-plug support, or when registration fails, hotplug_ stays 0 and no arrival or
        // removal events are ever queued.
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) &&
            libusb_hotplug_register_callback(
                ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
                LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, Hotplug, this,
                &hotplug_) != LIBUSB_SUCCESS)
            hotplug_ = 0;
    }

    static void LIBUSB_CALL AddFd(int fd, short events, void* self) {
        epoll_event ev{};
        // libusb's poll flags are passed unchanged as epoll flags; on Linux POLLIN and EPOLLIN
        // share a value, as do POLLOUT and EPOLLOUT.
        ev.events = static_cast<uint32_t>(events);
        ev.data.fd = fd;
        epoll_ctl(static_cast<LibusbBackend*>(self)->epoll_, EPOLL_CTL_ADD, fd, &ev);
    }

    static void LIBUSB_CALL RemoveFd(int fd, void* self) {
        epoll_ctl(static_cast<LibusbBackend*>(self)->epoll_, EPOLL_CTL_DEL, fd, nullptr);
    }

    // Runs inside libusb's event handling, on whichever thread handles events: only queue.
    static int LIBUSB_CALL Hotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self) {
        auto* backend = static_cast<LibusbBackend*>(self);
        // Devices that are not drives are dropped here, so only configured vendor-class devices
        // produce events.
        if (!backend->IsDrive(device))
            return 0;
        {
            std::lock_guard lock(backend->queueMutex_);
            backend->queue_.push_back(
                DeviceEvent{event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, PathOf(device), nullptr});
        }
        const uint64_t one = 1;
        // Writing the eventfd makes the epoll descriptor readable, which signals that TakeEvents
        // has work. The result is ignored because a counter that is already set stays readable.
        [[maybe_unused]] auto written = write(backend->queueFd_, &one, sizeof one);
        return 0;
    }

    // A drive must match a configured VID:PID and be vendor-class, either in its device descriptor
    // or in alternate setting 0 of the first interface of configuration 0.
    bool IsDrive(libusb_device* device) const {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(device, &d) != 0 || ids_.count({d.idVendor, d.idProduct}) == 0)
            return false;
        if (d.bDeviceClass == LIBUSB_CLASS_VENDOR_SPEC)
            return true;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(device, 0, &config) != 0)
            return false;
        const bool vendor = config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0 &&
                            config->interface[0].altsetting[0].bInterfaceClass == LIBUSB_CLASS_VENDOR_SPEC;
        libusb_free_config_descriptor(config);
        return vendor;
    }

    // "usb:BUS-PORT.PORT...": stable while the drive stays in the same socket.
    static std::string PathOf(libusb_device* device) {
        // USB chains at most 7 tiers of ports, so 8 entries are enough. Bus 1 with ports 2 then 4
        // gives "usb:1-2.4"; on an error n is negative and the path ends after the bus.
        uint8_t ports[8];
        const int n = libusb_get_port_numbers(device, ports, sizeof ports);
        std::string path = "usb:" + std::to_string(libusb_get_bus_number(device)) + "-";
        for (int i = 0; i < n; ++i)
            path += (i ? "." : "") + std::to_string(ports[i]);
        return path;
    }

    const std::set<UsbId> ids_;
    libusb_context* ctx_ = nullptr;
    int status_ = 0;
    int epoll_ = -1;
    int queueFd_ = -1;
    libusb_hotplug_callback_handle hotplug_ = 0;
    std::mutex queueMutex_;
    std::vector<DeviceEvent> queue_;
};

}  // namespace

std::unique_ptr<Backend> MakeLibusbBackend() { return std::make_unique<LibusbBackend>(); }

}  // namespace veldrix
