#pragma once
// Every text the firmware rewrite and the device ID setting show or post, in one place.
// Formats are snprintf layouts.

namespace kestrin::maintenance_text {

// Firmware rewrite: message boxes of the command.
inline constexpr char kRewriteCaption[] = "ﾌｧｰﾑｳｪｱの書換え";
inline constexpr char kRewriteNoDevice[] = "ﾌｧｰﾑを書き換える、対象のﾃﾞﾊﾞｲｽを選択して下さい.";
inline constexpr char kRewriteWrongExtension[] = "Sﾀｲﾌﾟﾌｧｲﾙﾌｫｰﾏｯﾄのﾌｧｲﾙを選択して下さい.";
inline constexpr char kFileFilter[] = "Sﾀｲﾌﾟﾌｧｲﾙ(*.mot)|*.mot|すべてのﾌｧｲﾙ(*.*)|*.*|";
inline constexpr char kProgressCaption[] = "ﾌｧｰﾑｳｪｱ書込み中...";

// Firmware rewrite: progress texts (percentage, bytes done).
inline constexpr char kProgressFormat[] = "%2d%% ( %d bytes ) 転送完了";
inline constexpr char kFinalProgressFormat[] = "%2d%% ( %d bytes) 転送完了";

// Firmware rewrite: lines posted on the message channel.
inline constexpr char kChecksumErrorFormat[] = "SUMエラー %d line(CAL:%02X,SUM:%02X)";
inline constexpr char kFormatErrorFormat[] = "FORMATエラー %d line(%s)";
inline constexpr char kEmptyFile[] = "S2ﾚｺｰﾄﾞのﾃﾞｰﾀがありません.";
inline constexpr char kCannotOpenFormat[] = "ﾌｧｲﾙを開けません: %s";
// After a file refused before anything was sent: the drive was not touched.
inline constexpr char kFileRefused[] = "ﾌｧｰﾑは書き換えていません. ﾌｧｲﾙを確認して下さい.";
inline constexpr char kSequenceRunning[] = "ｼｰｹﾝｽ実行中のため、ﾌｧｰﾑを書き換えできません.";
inline constexpr char kDriveClaimed[] = "ﾃﾞﾊﾞｲｽ使用中のため、ﾌｧｰﾑを書き換えできません.";
inline constexpr char kLoaderNoAnswerFormat[] = "ﾌﾞｰﾄﾛｰﾀﾞｰ応答なし (CMD:7F %02X %02X)";
inline constexpr char kLoaderRefusedFormat[] = "ﾌﾞｰﾄﾛｰﾀﾞｰ応答エラー (CMD:7F %02X %02X,ANS:%02X)";
inline constexpr char kSizeMismatchFormat[] = "src size = %d\r\ndst size = %d";
inline constexpr char kWriteError[] = "Write Error!!";
inline constexpr char kReadError[] = "Read Error!!";
inline constexpr char kVerifyErrorFormat[] = "VERIFY ERROR \r\nADRS:%06Xh,Size:%02Xh ";
inline constexpr char kVerifySource[] = "-= SRC =-";
inline constexpr char kVerifyDestination[] = "-= DST =-";
inline constexpr char kAbortedFormat[] = "ファーム書き換え中断 %d bytes";
inline constexpr char kFinishedFormat[] = "ファーム書き換え終了 %d bytes";
inline constexpr char kFailureMessage[] =
    "ファームウェアの更新に失敗しました.\r\nこのドライブ基板は使用できません.\r\n修理サポートに連絡して下さい.";
// After the user cancelled: the blocks before the cancel are written and the drive waits in its boot
// loader, so another rewrite can take it up; nothing says the drive is lost.
inline constexpr char kCancelledMessage[] =
    "ファームウェアの更新をキャンセルしました.\r\nもう一度書き換えを実行して下さい.";
inline constexpr char kCompletionMessage[] =
    "ファームウェアの書き込みが完了しました.\r\n必要であれば、デバイスIDを再度設定してください.";

// Device ID setting.
inline constexpr char kIdCaption[] = "ﾃﾞﾊﾞｲｽID設定";
inline constexpr char kIdNoDevice[] = "IDを設定する、対象のﾃﾞﾊﾞｲｽを選択して下さい.";
inline constexpr char kIdDialogCaption[] = "ﾃﾞﾊﾞｲｽIDの設定";
inline constexpr char kIdEntryFormat[] = "%03d";
// The ID dialog: its texts, and what its three fields show when the drive gives nothing.
inline constexpr char kIdGroupLabel[] = "以下のﾃﾞﾊﾞｲｽのIDを設定します";
inline constexpr char kIdTypeLabel[] = "ﾃﾞﾊﾞｲｽﾀｲﾌﾟ ：";
inline constexpr char kIdVersionLabel[] = "ﾌｧｰﾑﾊﾞｰｼﾞｮﾝ ：";
inline constexpr char kIdPresentLabel[] = "現在のID ：";
inline constexpr char kIdNewLabel[] = "新しいID ：";
inline constexpr char kIdTypeTemplate[] = "Now type";
inline constexpr char kIdVersionTemplate[] = "Now firm";
inline constexpr char kIdPresentTemplate[] = "Now ID";
inline constexpr char kOkButton[] = "OK";
inline constexpr char kCancelButton[] = "ｷｬﾝｾﾙ";
inline constexpr char kIdSequenceRunning[] = "ｼｰｹﾝｽ実行中のため、IDを書き換えできません.";
inline constexpr char kIdOutOfRange[] = "デバイスIDは 0 から 255 の整数で指定して下さい.";

}  // namespace kestrin::maintenance_text
