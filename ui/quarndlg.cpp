#include "ui/quarndlg.h"

#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <openssl/crypto.h>

#include "log/text.h"
#include "log/writelog.h"
#include "package/archivename.h"
#include "package/outcome.h"
#include "package/statustext.h"
#include "ui/appicon.h"
#include "ui/dialogfont.h"
#include "ui/editbrowsectrl.h"
#include "ui/failuretext.h"
#include "ui/fixedsize.h"
#include "ui/openfiledialog.h"
#include "ui/passwordaccessibility.h"
#include "ui/resource.h"
#include "ui/statuscolor.h"
#include "ui/statusctrl.h"
#include "ui/windowplacement.h"

namespace {

constexpr char kControlIdProperty[] = "dlgCtrlId";

int ControlId(const QWidget& control) {
    const QVariant id = control.property(kControlIdProperty);
    return id.isValid() ? id.toInt() : IDC_STATIC;
}

// Win32's rounding multiply-divide, for the non-negative values of a dialog template.
int MulDiv(int value, int numerator, int denominator) {
    return (value * numerator + denominator / 2) / denominator;
}

bool IsUnmatchedMnemonic(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers =
        key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    return modifiers == Qt::AltModifier && !key.text().isEmpty() && key.text().front().isPrint();
}

QFont StatusFont() {
    QFont font;
    // A Song-style face; where 宋体 is missing, a CJK serif face of the same style.
    font.setFamilies(
        {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC")});
    font.setStyleHint(QFont::Serif);
    font.setPointSize(18);
    return font;
}

// The password as the request carries it (UTF-8); the one intermediate copy is wiped.
quarn::SecretString PasswordOf(const QLineEdit& field) {
    QByteArray utf8 = field.text().toUtf8();
    quarn::SecretString password(std::string_view(utf8.constData(), utf8.size()));
    OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return password;
}

std::string PathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The one local file a drag carries, as bytes, or nothing: several files, a folder, or anything
// that is not a file on this machine is not a package to choose.
std::optional<QByteArray> DroppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return std::nullopt;
    const QUrl url = data->urls().front();
    if (!url.isLocalFile()) return std::nullopt;
    // Straight from the URL's escaped bytes: a name that is not UTF-8 keeps its bytes.
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    struct stat info {};
    if (path.isEmpty() || (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)))
        return std::nullopt;
    return path;
}

// Whether the toolkit can show the path: its dialogs know folders only by their text, and a name
// that is not in the locale's encoding has no text that leads back to it.
bool Showable(const std::string& path) {
    return QFile::encodeName(QFile::decodeName(path.c_str())).toStdString() == path;
}

// The folder itself when the Save dialog can show it, else the nearest one above it that it can:
// given a folder it cannot show, the dialog would open in the working directory instead.
std::string ShowableFolder(std::string folder) {
    while (!Showable(folder)) {
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos) return ".";
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
    return folder;
}

// Why the Save dialog opened above the package's folder; the folder named by its bytes.
DetailLine UnshowableFolderText(const std::string& folder) {
    return {QStringLiteral("文件夹 "), QString::fromStdString(quarn::text::PrintableText(folder)),
            QStringLiteral(" 的名称无法在保存对话框中显示，对话框在它上层的文件夹中打开")};
}

}  // namespace

CQuarnDlg::CQuarnDlg() : m_hIcon(LoadMainFrameIcon()) {
    setWindowTitle(QStringLiteral("Tarvo 密钥包解密工具"));
    setFont(DialogFont());
    // A window of its own (taskbar entry), minimise but no maximise. Its controls sit where the
    // template puts them, so its size is fixed too: nothing would follow a resize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    KeepFixedSize(*this, MapDialogRect(QRect(0, 0, 323, 200)).size());
    setAcceptDrops(true);
    InstallPasswordEventFilter();
    CreateControlsFromTemplate();
    OnInitDialog();
    // Sees the keys of every control before the control does, like a dialog's message loop.
    qApp->installEventFilter(this);
}

CQuarnDlg::~CQuarnDlg() {
    // A job still running would otherwise write on into the process's exit.
    CancelDecryptThread(m_pDecryptThread);
}

void CQuarnDlg::SetSaveFileDialog(SaveFileDialog saveFileDialog) {
    m_saveFileDialog = std::move(saveFileDialog);
}

void CQuarnDlg::done(int result) {
    QDialog::done(result);
    // Whoever closes the window wants the work to end: the job stops within one buffer without
    // committing, so nothing appears at the target after the window has gone.
    m_pCurrentRequest = nullptr;
    CancelDecryptThread(m_pDecryptThread);
}

void CQuarnDlg::OpenPackage(const QByteArray& path) {
    m_pEbwEncrypt->SetPath(path);
}

void CQuarnDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!JobRunning() && DroppedFile(event->mimeData())) event->acceptProposedAction();
}

void CQuarnDlg::dropEvent(QDropEvent* event) {
    const std::optional<QByteArray> path = DroppedFile(event->mimeData());
    if (JobRunning() || !path) return;
    event->acceptProposedAction();
    activateWindow();  // the file manager had the keyboard
    OpenPackage(*path);
}

void CQuarnDlg::setVisible(bool visible) {
    if (visible && !testAttribute(Qt::WA_WState_Created) && !testAttribute(Qt::WA_Moved)) {
        PlaceOnScreenWithPointer(*this);
        m_keepFrameOnScreen = true;
    }
    QDialog::setVisible(visible);
}

bool CQuarnDlg::event(QEvent* event) {
    if (DecryptRequestEvent* answer = DecryptRequestEvent::Received(event)) {
        if (answer->type() == DecryptRequestEvent::Done()) OnDecryptDone(answer->TakeRequest());
        return true;
    }
    // The frame is known once the window manager has framed the window, before it is drawn.
    if (m_keepFrameOnScreen && (event->type() == QEvent::Move || event->type() == QEvent::Paint))
        m_keepFrameOnScreen = !KeepFrameOnScreen(*this);
    return QDialog::event(event);
}

QWidget* CQuarnDlg::GetDlgItem(int id) const {
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->property(kControlIdProperty).isValid() && ControlId(*control) == id)
            return control;
    }
    return nullptr;
}

QRect CQuarnDlg::MapDialogRect(const QRect& dialogUnits) const {
    const QFontMetrics metrics(font());
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const int cx = (letters / 26 + 1) / 2;
    const int cy = metrics.height();
    const int left = MulDiv(dialogUnits.x(), cx, 4);
    const int top = MulDiv(dialogUnits.y(), cy, 8);
    const int right = MulDiv(dialogUnits.x() + dialogUnits.width(), cx, 4);
    const int bottom = MulDiv(dialogUnits.y() + dialogUnits.height(), cy, 8);
    return QRect(left, top, right - left, bottom - top);
}

template <class Control>
Control* CQuarnDlg::Place(Control* control, int id, const QRect& dialogUnits) {
    if (id != IDC_STATIC) control->setProperty(kControlIdProperty, id);
    control->setGeometry(MapDialogRect(dialogUnits));
    return control;
}

// Controls are created in tab order; no layout, so resizing the dialog moves none of them.
void CQuarnDlg::CreateControlsFromTemplate() {
    m_pEbwEncrypt = Place(new CEditBrowseCtrl(this), IDC_EBW_ENCRYPT, {51, 21, 247, 14});
    m_pEbwEncrypt->setReadOnly(true);

    m_pEbwEncrypt->setAcceptDrops(false);  // a dropped file goes to the dialog

    m_pEditPassword = Place(new QLineEdit(this), IDC_EDIT_PASSWORD, {51, 49, 188, 14});
    m_pEditPassword->setEchoMode(QLineEdit::Password);
    m_pEditPassword->setAcceptDrops(false);  // a dropped file's name is no password

    m_pBtnDecrypt = Place(new QPushButton(QStringLiteral("解密(&D)"), this), IDC_BTN_DECRYPT,
                          {248, 49, 50, 14});
    m_pBtnDecrypt->setAutoDefault(false);  // Enter is the dialog's own business
    connect(m_pBtnDecrypt, &QPushButton::clicked, this, [this] { OnClickedBtnDecrypt(); });

    m_pChkShowPassword = Place(new QCheckBox(QStringLiteral("显示密码"), this),
                               IDC_CHK_SHOW_PASSWORD, {52, 71, 48, 10});
    m_pChkShowPassword->hide();
    connect(m_pChkShowPassword, &QCheckBox::clicked, this, &CQuarnDlg::OnClickedChkShowPassword);

    // Each label names the field after it for screen readers, as an edit box is named on
    // Windows by the static text before it.
    const std::tuple<QString, QRect, QWidget*> labels[] = {
        {QStringLiteral("密钥包："), QRect(7, 24, 34, 8), m_pEbwEncrypt},
        {QStringLiteral("密码："), QRect(16, 52, 25, 8), m_pEditPassword},
    };
    for (const auto& [text, dialogUnits, field] : labels) {
        CStaticCtrl* label = Place(new CStaticCtrl(text, this), IDC_STATIC, dialogUnits);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->setBuddy(field);
        label->SetCtlColorHandler([this](const auto& c, QPalette& p) { OnCtlColor(c, p); });
    }

    m_pStaticStatus = Place(new CStatusCtrl(QStringLiteral("Static"), this), IDC_STATIC_STATUS,
                            {49, 93, 247, 87});
    m_pStaticStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pStaticStatus->setWordWrap(true);
    m_pStaticStatus->SetCtlColorHandler([this](const auto& c, QPalette& p) { OnCtlColor(c, p); });

    connect(m_pEbwEncrypt, &QLineEdit::textChanged, this, &CQuarnDlg::OnChangeEbwEncrypt);
    // With a package chosen, what is typed next is its password, whatever became of the Open
    // dialog; the path field takes no typing.
    connect(m_pEbwEncrypt, &CEditBrowseCtrl::browseDismissed, this, [this] {
        if (!m_pEbwEncrypt->text().isEmpty()) m_pEditPassword->setFocus(Qt::OtherFocusReason);
    });
}

void CQuarnDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    m_pEbwEncrypt->EnableFileBrowseButton(
        QStringLiteral("数据包文件(*.qn)|*.qn|所有文件(*.*)|*.*||"));
    m_fontStatus = StatusFont();
    m_pStaticStatus->setFont(m_fontStatus);
    m_pStaticStatus->SetDetailFont(font());
    SetStatusText(QStringLiteral("请选择数据文件包"));
    m_pEbwEncrypt->setFocus(Qt::OtherFocusReason);
}

void CQuarnDlg::SetStatusColor(const QColor& color) {
    m_crStatus = color;
    update();
}

// Every text is announced, the same one twice in a row too (a second wrong password must be heard
// again).
void CQuarnDlg::SetStatusText(const QString& text, const DetailLine& detail) {
    m_pStaticStatus->SetDetail(detail);
    m_pStaticStatus->setText(text);
    if (!text.isEmpty()) m_pStaticStatus->Announce();
}

void CQuarnDlg::ShowJobRunning(bool running) {
    m_pBtnDecrypt->setEnabled(!running);
    m_pEbwEncrypt->SetBrowseEnabled(!running);
}

void CQuarnDlg::OnCtlColor(const QWidget& control, QPalette& palette) const {
    if (ControlId(control) == IDC_STATIC_STATUS)
        palette.setColor(QPalette::WindowText,
                         ReadableStatusColor(m_crStatus, m_crNormal, palette));
}

bool CQuarnDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && IsInDialog(watched))
        return PreTranslateMessage(watched, static_cast<const QKeyEvent&>(*event));
    return QDialog::eventFilter(watched, event);
}

// Other windows, such as the Open dialog, keep their own keys.
bool CQuarnDlg::IsInDialog(const QObject* object) const {
    if (object == this) return true;
    return object->isWidgetType() && isAncestorOf(static_cast<const QWidget*>(object));
}

// Neither Enter nor Escape may end the dialog; Enter in the password field runs the Decrypt
// command, queued like a posted command so that it also runs while the button is disabled.
// Alt with a character key is a mnemonic or nothing: one that matched a control never gets
// here, and the rest must not type into the password field (Alt+D while the button is disabled).
bool CQuarnDlg::PreTranslateMessage(const QObject* receiver, const QKeyEvent& key) {
    if (IsUnmatchedMnemonic(key)) return true;
    switch (key.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (receiver == m_pEditPassword)
                QMetaObject::invokeMethod(
                    this, [this] { OnClickedBtnDecrypt(); }, Qt::QueuedConnection);
            return true;
        case Qt::Key_Escape:
            return true;
        default:
            return false;
    }
}

void CQuarnDlg::OnChangeEbwEncrypt() {
    SetStatusColor(m_crNormal);
    if (m_pEbwEncrypt->text().isEmpty()) return;
    QUARN_LOG(Info, "Chose package file: %s", m_pEbwEncrypt->Path().constData());
    SetStatusText(QString());
    m_pEditPassword->setFocus(Qt::OtherFocusReason);
    // A password left from the last package belongs to that one: what is typed next replaces it.
    m_pEditPassword->selectAll();
}

void CQuarnDlg::OnClickedBtnDecrypt() {
    SetStatusColor(m_crError);
    if (m_pEbwEncrypt->text().isEmpty()) {
        SetStatusText(QStringLiteral("请选择数据文件包！"));
        return;
    }
    if (m_pEditPassword->text().isEmpty()) {
        SetStatusText(QStringLiteral("请填写数据包的密码！"));
        m_pEditPassword->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The Save dialog opens where the package really is, with the name quarn-cli would give; in
    // the nearest folder above it that the dialog can show, where it cannot show that one.
    const std::string package = m_pEbwEncrypt->Path().toStdString();
    const std::string realFolder = quarn::package::RealFolderOf(package);
    const std::string folder = ShowableFolder(realFolder);
    const std::string name = quarn::package::ProposeArchiveName(package);
    const DetailLine note = folder == realFolder ? DetailLine{} : UnshowableFolderText(realFolder);
    if (!note.IsEmpty()) SetStatusText(m_pStaticStatus->text(), note);
    const std::optional<SaveTarget> target = m_saveFileDialog(
        this, ToQtFileFilter(QStringLiteral("归档文件(*.zip)|*.zip|所有文件(*.*)|*.*||")),
        QFile::decodeName(folder.c_str()), QFile::decodeName(name.c_str()));
    if (!target) return;
    // The proposal accepted as it stands keeps its bytes, whatever their encoding.
    const std::string proposed =
        name.empty() ? std::string() : quarn::package::JoinPath(folder, name);
    const std::string output =
        !proposed.empty() && target->path == QFile::decodeName(proposed.c_str())
            ? proposed
            : PathBytes(target->path);

    SetStatusColor(m_crNormal);
    SetStatusText(QStringLiteral("正在解密，请稍候..."), note);
    m_jobNote = note;
    // A job still running is told to stop and set aside, not waited for: the window stays
    // responsive, and its answer is told apart from the new job's by its request.
    if (m_pDecryptThread) CancelDecryptThread(m_pDecryptThread);
    CreateDecryptThread(m_pDecryptThread);
    std::unique_ptr<DecryptRequest> request = NewDecryptRequest(output);
    request->bAllowReplace = target->replaceConfirmed;
    m_pCurrentRequest = request.get();
    ShowJobRunning(true);
    // A worker that could not start answers at once with its code, so the button comes back.
    PostDecryptRequest(m_pDecryptThread.get(), std::move(request));
}

std::unique_ptr<DecryptRequest> CQuarnDlg::NewDecryptRequest(const std::string& outputPath) const {
    auto request = std::make_unique<DecryptRequest>();
    request->hWndNotify = m_notify.handle();
    request->nResult = quarn::Outcome::Ok;
    request->strPackagePath = m_pEbwEncrypt->Path().toStdString();
    request->strOutputPath = outputPath;
    request->strPassword = PasswordOf(*m_pEditPassword);
    return request;
}

void CQuarnDlg::OnDecryptDone(std::unique_ptr<DecryptRequest> request) {
    // An earlier job's answer, arriving after a newer command replaced it: the newer job owns
    // the status, the button and the worker. Its request is freed on return.
    if (request == nullptr || request.get() != m_pCurrentRequest) return;
    m_pCurrentRequest = nullptr;

    const quarn::Outcome result = request->nResult;
    SetStatusColor(result == quarn::Outcome::Ok ? m_crSuccess : m_crError);
    DetailLine reason = OutcomeText(result, request->failure, request->verdict,
                                    request->strPackagePath, request->strOutputPath);
    if (reason.IsEmpty() && result == quarn::Outcome::Ok) reason = m_jobNote;
    SetStatusText(QString::fromStdString(quarn::package::StatusText(result)), reason);
    // The password typed next replaces the wrong one rather than being appended to it.
    if (result == quarn::Outcome::WrongPassword) {
        m_pEditPassword->setFocus(Qt::OtherFocusReason);
        m_pEditPassword->selectAll();
    }
    if (m_pDecryptThread) StopDecryptThread(m_pDecryptThread, m_stopTimeout);
    ShowJobRunning(false);
}

void CQuarnDlg::OnClickedChkShowPassword() {}
