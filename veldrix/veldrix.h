#ifndef VELDRIX_VELDRIX_H
#define VELDRIX_VELDRIX_H
/* VELDRIX: the USB device library of the drives.
 *
 * The library keeps, per process, a table of 128 device slots (device numbers 0 to 127) filled when it
 * is initialised and kept current by arrival and removal. A caller opens a device (by position or by an
 * identity mask), takes pipe handles from it, sends control requests, and reads and writes the drive's
 * one-byte device ID. The library owns every handle: a pipe handle stays valid until its device's slot
 * is released (removal or VELDRIX_Finalize).
 *
 * Linux additions: explicit start and end (VELDRIX_Initialize / VELDRIX_Finalize; loading the library
 * does nothing), bulk I/O on pipe handles (blocking with a timeout, and asynchronous with completion
 * objects), the transfer timeout, the drive time of simulated drives, and the event descriptor plus
 * dispatch call through which the program's event loop learns of arrival and removal. No call blocks
 * without a bound.
 *
 * Threads: every call may come from any thread. Arrivals are probed (opened, their device ID and
 * descriptor read, their pipes opened) on a worker thread of the library; callbacks run only inside
 * VELDRIX_DispatchEvents, on the thread that calls it. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELDRIX_API __attribute__((visibility("default")))

/* A pipe handle: an opaque integer; VELDRIX_INVALID_HANDLE when there is none. */
typedef int32_t VELDRIX_HANDLE;
#define VELDRIX_INVALID_HANDLE (-1)

/* Events passed to a DeviceEventCallback. */
#define DEVICE_EVENT_ARRIVED 0
#define DEVICE_EVENT_REMOVED 1
typedef void (*DeviceEventCallback)(int32_t deviceNumber, int32_t event);

/* The device table's size: device numbers run 0 to VELDRIX_MAX_DEVICES - 1. A drive arriving while
 * every slot is in use is not entered and not reported. */
#define VELDRIX_MAX_DEVICES 128

/* Mask bits of VELDRIX_OpenDeviceMask. */
#define VELDRIX_MASK_VENDOR 1u
#define VELDRIX_MASK_PRODUCT 2u
#define VELDRIX_MASK_DEVICE_ID 4u

/* --- Linux: start and end ------------------------------------------------------------------------ */

/* Creates the device table and the backends and enters every drive present now; from then on the
 * library watches for arrivals and removals. Simulated drives are looked for in simulatorFolder; NULL
 * or "" means VELDRIX_SIM_DIR, else $XDG_RUNTIME_DIR/veldrix-sim, else /tmp/veldrix-sim-<uid>.
 * Blocks while the present drives answer their first requests (each bounded by the transfer
 * timeout). 1 when started; 0 when the library is initialised already (nothing changes).
 * Before it, and after VELDRIX_Finalize, every other call behaves as with no devices: opens give -1,
 * requests 0, VELDRIX_RegisterCallback 0, VELDRIX_GetEventDescriptor -1, the rest do nothing. */
VELDRIX_API int32_t VELDRIX_Initialize(const char* simulatorFolder);
/* Releases every slot and handle, the callbacks, the event descriptor and the backends. Call it
 * outside callbacks; a call still running on another thread keeps the library alive until it
 * returns, then fails like a call on a removed device. Does nothing when not initialised. May be
 * followed by VELDRIX_Initialize again. */
VELDRIX_API void VELDRIX_Finalize(void);

/* --- Devices and pipes ------------------------------------------------------------------------- */

/* The lowest-numbered present device this process has not opened yet, now opened; -1 when none. */
VELDRIX_API int32_t VELDRIX_OpenDevice(void);
/* As VELDRIX_OpenDevice among devices whose vendor ID / product ID / device ID (low 16/16/8 bits)
 * equal the arguments for each mask bit set. */
VELDRIX_API int32_t VELDRIX_OpenDeviceMask(uint32_t vendorId, uint32_t productId, uint32_t deviceId, uint32_t mask);
/* The synchronous (overlapped 0) or overlapped (nonzero) handle of pipe `pipe` of interface `iface`
 * of an opened device; VELDRIX_INVALID_HANDLE when the device is not opened or has no such pipe. */
VELDRIX_API VELDRIX_HANDLE VELDRIX_OpenPipe(int32_t deviceNumber, uint32_t iface, uint32_t pipe, uint32_t overlapped);
/* Gives the device back; its handles stay valid while it is present. */
VELDRIX_API void VELDRIX_CloseDevice(int32_t deviceNumber);
/* Does nothing: pipe handles stay owned by the library. */
VELDRIX_API void VELDRIX_ClosePipe(VELDRIX_HANDLE pipe);

/* --- Device-level requests --------------------------------------------------------------------- */

/* The driver's 32-bit status word of an opened device; 0 when not opened, gone, or failing. */
VELDRIX_API uint32_t VELDRIX_DeviceCheck(int32_t deviceNumber);
/* Each nonzero on success. Abort fails the pipe's pending transfers; reset clears a halted pipe. */
VELDRIX_API int32_t VELDRIX_AbortPipe(VELDRIX_HANDLE pipe);
VELDRIX_API int32_t VELDRIX_ResetPipe(VELDRIX_HANDLE pipe);
VELDRIX_API int32_t VELDRIX_ResetDevice(int32_t deviceNumber);

/* --- Descriptors, control requests, device ID -------------------------------------------------- */

/* Every call below first runs the status check and returns 0, sending nothing, when it gives 0. */
VELDRIX_API int32_t VELDRIX_GetDeviceDescriptor(int32_t deviceNumber, void* buffer18);
VELDRIX_API int32_t VELDRIX_GetConfigurationDescriptor(int32_t deviceNumber, void* buffer, uint32_t length);
/* selector: bits 0-7 string index, bits 16-31 language ID. The buffer receives the text as UTF-16LE
 * with a terminating NUL (truncated to fit). */
VELDRIX_API int32_t VELDRIX_GetStringDescriptor(int32_t deviceNumber, uint32_t selector, void* buffer, uint32_t length);
/* direction nonzero: device to host (read into buffer); recipient 0 device, 1 interface, 2 endpoint. */
VELDRIX_API int32_t VELDRIX_ClassRequest(int32_t deviceNumber, uint32_t direction, uint32_t recipient, uint32_t request,
                             uint32_t value, uint32_t index, uint32_t length, void* buffer);
VELDRIX_API int32_t VELDRIX_VendorRequest(int32_t deviceNumber, uint32_t direction, uint32_t recipient, uint32_t request,
                              uint32_t value, uint32_t index, uint32_t length, void* buffer);
VELDRIX_API int32_t VELDRIX_GetDeviceID(int32_t deviceNumber, uint8_t* deviceId);
VELDRIX_API int32_t VELDRIX_SetDeviceID(int32_t deviceNumber, const uint8_t* deviceId);

/* --- Arrival and removal ----------------------------------------------------------------------- */

/* 1 when registered; 0 for a null function or when this process has a callback already. */
VELDRIX_API int32_t VELDRIX_RegisterCallback(DeviceEventCallback callback);
VELDRIX_API void VELDRIX_UnregisterCallback(void);

/* Linux: a descriptor that becomes readable when arrivals or removals wait to be dispatched (poll it
 * for input from the program's event loop); -1 when the library has no notification source. Valid
 * until VELDRIX_Finalize. */
VELDRIX_API int32_t VELDRIX_GetEventDescriptor(void);
/* Linux: applies every removal and every probed arrival waiting now to the device table and calls
 * the registered callbacks for each, on the calling thread, right after that table change, outside
 * the library's lock, in registration order. Never blocks: it sends no request to a device (the
 * library's worker opens and probes arriving drives and queues them ready). An arrival is reported
 * once its probe is done. Every arrival noticed is reported once and every removal once after it,
 * however fast a drive comes and goes: a drive that leaves while (or before) it is probed is
 * reported as an arrival and, right after it, a removal (its status check gives 0 in between).
 * Only a drive that could not be opened and was not seen to leave (no access to it) is not
 * reported. */
VELDRIX_API void VELDRIX_DispatchEvents(void);

/* --- Linux: drive time ------------------------------------------------------------------------- */

/* Linux: the time of simulated drives. While a veldrix-sim serves drives in the library's simulator
 * folder, sets *driveNs to its drive time (nanoseconds; it never runs ahead of what the simulator
 * has computed), *scale to its time scale (its --time-scale) and *rate to the drive seconds it made
 * per real second lately (below *scale when it cannot keep up), and returns 1; else returns 0 and
 * sets nothing (real drives run on real time). Any pointer may be NULL. Never blocks. */
VELDRIX_API int32_t VELDRIX_GetDriveTime(int64_t* driveNs, double* scale, double* rate);
/* Linux: tells the simulator that the program waits until drive time driveNs (as
 * VELDRIX_GetDriveTime gives it). A simulator started with --lockstep moves its drives' time on
 * only while a program waits so or a read of its drives is outstanding. Does nothing without a
 * simulator. Never blocks. */
VELDRIX_API void VELDRIX_WaitForDriveTime(int64_t driveNs);

/* --- Linux: pipe I/O --------------------------------------------------------------------------- */

/* timeoutMs below 0 means the library's transfer timeout. */
#define VELDRIX_DEFAULT_TIMEOUT (-1)

/* The transfer timeout used by VELDRIX_DEFAULT_TIMEOUT and by every control request; at least 1 ms.
 * The initial value is 5000 ms, or VELDRIX_TIMEOUT_MS from the environment. */
VELDRIX_API void VELDRIX_SetTransferTimeout(int32_t timeoutMs);
VELDRIX_API int32_t VELDRIX_GetTransferTimeout(void);

/* Blocking transfers on a synchronous or an overlapped handle. Nonzero when the transfer completed
 * (*transferred may then be less than length: a short packet); 0 on failure, timeout, or a drive that
 * went away, which ends the call at once. */
VELDRIX_API int32_t VELDRIX_ReadPipe(VELDRIX_HANDLE pipe, void* buffer, uint32_t length, uint32_t* transferred,
                         int32_t timeoutMs);
VELDRIX_API int32_t VELDRIX_WritePipe(VELDRIX_HANDLE pipe, const void* buffer, uint32_t length, uint32_t* transferred,
                          int32_t timeoutMs);

/* An asynchronous transfer's completion object (the overlapped record and its event in one). */
typedef struct VELDRIX_COMPLETION VELDRIX_COMPLETION;
VELDRIX_API VELDRIX_COMPLETION* VELDRIX_CreateCompletion(void);
/* Cancels a pending transfer first; afterwards its buffer is no longer touched. */
VELDRIX_API void VELDRIX_DestroyCompletion(VELDRIX_COMPLETION* completion);

/* Start a transfer on an overlapped handle and return at once: nonzero when started; 0 for a
 * synchronous handle, an invalid handle, or a completion whose transfer is still pending. The buffer
 * must stay valid until the transfer is reported finished or is cancelled. */
VELDRIX_API int32_t VELDRIX_ReadPipeAsync(VELDRIX_HANDLE pipe, void* buffer, uint32_t length,
                              VELDRIX_COMPLETION* completion);
VELDRIX_API int32_t VELDRIX_WritePipeAsync(VELDRIX_HANDLE pipe, const void* buffer, uint32_t length,
                               VELDRIX_COMPLETION* completion);
/* Never blocks: 1 when the transfer completed (*transferred set), 0 while pending, -1 when it failed,
 * was cancelled, or none was started. */
VELDRIX_API int32_t VELDRIX_GetCompletionResult(VELDRIX_COMPLETION* completion, uint32_t* transferred);
/* Waits at most timeoutMs (0 only looks) until all (waitAll nonzero) or any of the transfers finished.
 * Returns 0 when all finished (waitAll), the index of a finished one (any), or -1 on timeout. A
 * completion with no transfer started counts as finished. */
VELDRIX_API int32_t VELDRIX_WaitCompletions(VELDRIX_COMPLETION* const* completions, uint32_t count, int32_t waitAll,
                                int32_t timeoutMs);
/* Withdraws a pending transfer (it then reports failure); does nothing otherwise. */
VELDRIX_API void VELDRIX_CancelCompletion(VELDRIX_COMPLETION* completion);

#ifdef __cplusplus
}
#endif

#endif /* VELDRIX_VELDRIX_H */
