#include "maintenance/ui/maintenance_commands.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "base/message_channel.h"
#include "maintenance/device_id.h"
#include "maintenance/firmware_writer.h"
#include "maintenance/maintenance_messages.h"
#include "maintenance/srecord.h"
#include "maintenance/ui/device_id_dialog.h"
#include "maintenance/ui/firmware_progress_dialog.h"
#include "maintenance/veldrix_loader_pipes.h"

namespace {

using namespace kestrin;
namespace text = maintenance_text;

constexpr char kSettingsGroup[] = "Settings";
constexpr char kFirmPathValue[] = "Firm Path";

std::string TypeTextOf(const DeviceList& devices, const DeviceRecord& drive) {
    const std::vector<DeviceGroup> groups = devices.Groups();
    return drive.group < groups.size() ? groups[drive.group].typeText : std::string();
}

// "name|pattern|name|pattern|" as Qt name filters: each name carries its pattern in brackets.
QStringList NameFilters(std::string_view filter) {
    const QStringList fields = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())).split('|');
    QStringList names;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) names << fields[i];
    return names;
}

QString FirmPath(QSettings& settings) {
    settings.beginGroup(kSettingsGroup);
    const QString folder = settings.value(kFirmPathValue).toString();
    settings.endGroup();
    return folder;
}

// The folder of the chosen file, kept for the next dialog; nothing when the file is gone.
void StoreFirmPath(QSettings& settings, const QString& file) {
    const QFileInfo info(file);
    if (!info.exists()) return;
    settings.beginGroup(kSettingsGroup);
    settings.setValue(kFirmPathValue, info.absolutePath());
    settings.endGroup();
}

std::optional<QString> ChooseFirmwareFile(QWidget* parent, QSettings& settings) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(NameFilters(text::kFileFilter));
    const QString folder = FirmPath(settings);
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

// The rewrite runs on a worker thread while a local event loop keeps the window live; its progress
// and its end reach the window as queued calls. The modal progress window shows with the first
// progress step, when the transfer starts, so a file refused before a byte is sent shows none. The
// worker is joined before anything it refers to goes away.
void RewriteWithProgress(QWidget* parent, AppContext& context, int32_t deviceNumber,
                         const std::function<bool()>& sequenceRunning, const std::filesystem::path& path) {
    FirmwareProgressDialog progress(parent);
    std::atomic<int> cancel{0};
    QObject::connect(&progress, &FirmwareProgressDialog::cancelRequested, [&cancel] { cancel = 1; });
    QEventLoop loop;
    QObject::connect(&progress, &QDialog::finished, &loop, &QEventLoop::quit);

    FirmwareRewriteOptions options;
    options.sequenceRunning = sequenceRunning;
    options.driveClaimed = [&context, deviceNumber] { return context.devices.Claimed(deviceNumber); };
    options.cancel = &cancel;
    options.progress = [&progress](const FirmwareProgress& step) {
        QMetaObject::invokeMethod(
            &progress,
            [&progress, text = QString::fromStdString(step.text), percent = step.percent] {
                progress.ShowProgress(text, percent);
                if (!progress.isVisible()) progress.show();  // modal: the window takes no input meanwhile
            },
            Qt::QueuedConnection);
    };

    std::thread worker([&] {
        VeldrixLoaderPipes pipes(deviceNumber);
        PipeFirmwareLink link(pipes);
        // The outcome is in the lines the rewrite posts; the window has nothing to add to them.
        (void)WriteFirmwareFile(link, context.channel, context.clock, path, options);
        QMetaObject::invokeMethod(&progress, &FirmwareProgressDialog::Finish, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop ends before Finish only when the application quits: the rewrite then stops before
    // its next block instead of holding the exit up until the last one.
    cancel = 1;
    worker.join();
}

// A refusal while a sequence runs: the line in the output pane, and true.
bool RefusedDuringRun(AppContext& context, const std::function<bool()>& sequenceRunning, const char* line) {
    if (!sequenceRunning()) return false;
    PostOutputLine(context.channel, line);
    return true;
}

}  // namespace

void RunDeviceIdCommand(QWidget* parent, AppContext& context, const DeviceRecord& drive,
                        const std::function<bool()>& sequenceRunning) {
    if (RefusedDuringRun(context, sequenceRunning, text::kIdSequenceRunning)) return;
    DeviceIdDialog dialog(MakeDeviceIdDialogModel(TypeTextOf(context.devices, drive), drive.versionText, drive.deviceId),
                          parent);
    if (dialog.exec() != QDialog::Accepted) return;
    const uint8_t newId = ChosenDeviceId(dialog.ChosenText().toStdString());
    // Whether the drive took it shows in the rebuilt tree.
    if (WriteDriveDeviceId(drive.deviceNumber, drive.deviceId, newId).sent) context.devices.RequestRefresh();
}

void RunFirmwareRewriteCommand(QWidget* parent, AppContext& context, const DeviceRecord& drive,
                               const std::function<bool()>& sequenceRunning, QSettings& settings) {
    if (RefusedDuringRun(context, sequenceRunning, text::kSequenceRunning)) return;
    const std::optional<QString> file = ChooseFirmwareFile(parent, settings);
    if (!file) return;
    const std::filesystem::path path = file->toStdString();
    if (!HasFirmwareExtension(path)) {
        QMessageBox::warning(parent, QString::fromUtf8(text::kRewriteCaption), QString::fromUtf8(text::kRewriteWrongExtension));
        return;
    }
    RewriteWithProgress(parent, context, drive.deviceNumber, sequenceRunning, path);
    StoreFirmPath(settings, *file);
}
