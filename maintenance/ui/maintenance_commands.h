#pragma once
// The two maintenance commands of the main window, for the drive selected in the device tree. The
// window checks that a drive is selected before it calls them; each command refuses, with a line in
// the output pane and nothing sent, while `sequenceRunning` answers true (a sequence may be using
// the drive).
#include <QSettings>
#include <QWidget>

#include <functional>

#include "app/app_context.h"
#include "device/device_list.h"

// Command 32768: the ID dialog for `drive`; an ID chosen there that differs from the drive's is
// written, and the device tree is then refreshed the way an arrival refreshes it.
void RunDeviceIdCommand(QWidget* parent, kestrin::AppContext& context, const kestrin::DeviceRecord& drive,
                        const std::function<bool()>& sequenceRunning);

// Command 32769: the file dialog (starting in "Firm Path" of the group "Settings" of `settings`),
// the ".mot" check, then the rewrite on a worker thread behind the modal progress window, which can
// cancel it. The rewrite posts its lines, its outcome included, on the context's channel; it asks
// `sequenceRunning` again as it starts.
void RunFirmwareRewriteCommand(QWidget* parent, kestrin::AppContext& context, const kestrin::DeviceRecord& drive,
                               const std::function<bool()>& sequenceRunning, QSettings& settings);
