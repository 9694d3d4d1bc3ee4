// The windows driven as a user drives them: buttons clicked, keys pressed, dialogs
// answered by a fake, under the offscreen platform.

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontDatabase>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "app/gui/dialogs.h"
#include "app/gui/drive_access.h"
#include "app/gui/main_window.h"
#include "app/gui/output_folder.h"
#include "app/gui/qt_translations.h"
#include "viewer/hex_view.h"
#include "text/ui_text.h"
#include "gui/fake_dialogs.h"

namespace quorvex {
namespace {

// The demo disk image and the folder of archive files that the demo's deleted files must match,
// both under the source tree.
const QString kDemoImage = QStringLiteral(QUORVEX_SOURCE_DIR "/demo/demo.img");
const QString kDemoOriginals = QStringLiteral(QUORVEX_SOURCE_DIR "/demo/originals");
// 8 MiB of 512-byte sectors is 16384 sectors, so the last one is 16383; the open tests expect this
// number in Edit4 and "Total Sectors: 16384" in the status bar.
constexpr int64_t kDemoLastSector = 8 * 1024 * 1024 / 512 - 1;
// A window manager under a loaded machine may take seconds to frame or focus a window.
constexpr int kWindowManagerWait = 30000;

// Hashes a whole file read into memory; a file that cannot be opened gives an empty array instead
// of a hash.
QByteArray Sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Truncates any earlier content, so each call leaves exactly the given bytes; the two checks
// record a failed open or a short write.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

/// Runs action at every pass of the event loop until it returns true (then stops).
QTimer* WhenReady(QObject* owner, std::function<bool()> action) {
  // An interval of 0 fires on each pass of the event loop once pending events are handled.
  // Parenting to owner frees a timer nobody deletes; the tests here delete theirs as soon as the
  // driven call returns.
  auto* timer = new QTimer(owner);
  timer->setInterval(0);
  // Using the timer as context means the connection ends with the timer. The action is copied into
  // the lambda, so any references it captures must outlive the timer. Stopping does not delete it.
  QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
    if (action()) timer->stop();
  });
  timer->start();
  return timer;
}

}  // namespace

// Each test slot gets fresh windows from init and loses them in cleanup. The fake dialogs answer
// every file, folder and message dialog, so a test sets the answers it needs before clicking the
// button that asks.
class GuiTest : public QObject {
  Q_OBJECT

 private:
  // Passed as the program folder, where the windows look for their settings files;
  // unrecognisedImageAndSlot70 also writes its plain image here.
  QTemporaryDir program_dir_;
  // An empty folder used as both the sysfs and the device root, so the drive list finds nothing on
  // the machine running the tests.
  QTemporaryDir sysfs_dir_;
  QTemporaryDir home_dir_;  // $HOME for the whole run: the default output folder goes in it
  // The caller's $HOME, put back by cleanupTestCase.
  QByteArray saved_home_;
  // The windows keep a pointer to this object. It is declared before windows_, so it is destroyed
  // after the windows that use it.
  FakeDialogs dialogs_;
  std::unique_ptr<QuorvexWindows> windows_;

  // Valid only while windows_ holds windows, that is, between init (or MakeWindows) and cleanup.
  TForm1& Form1() { return *windows_->Form1; }

  /// Fresh windows whose drive list looks at an empty sysfs (no real disks are touched).
  void MakeWindows(const QString& program_folder) {
    // The old windows go first, so two sets never exist together.
    windows_.reset();
    TForm1::Options options;
    options.dialogs = &dialogs_;
    options.drive_options.sysfs_root = sysfs_dir_.path().toStdString();
    options.drive_options.dev_root = sysfs_dir_.path().toStdString();
    options.drive_options.use_blkid = false;
    options.program_folder = program_folder;
    // Everything the windows need is set in options before construction, since these settings are
    // given only here.
    windows_ = std::make_unique<QuorvexWindows>(options);
    // Shown so that visibility checks and later window changes see the main window on screen.
    Form1().show();
  }

  void OpenDemo() {
    // The fake returns this path when Button10 asks for an image file; the check below stops the
    // calling test early if the open failed.
    dialogs_.open_answer = kDemoImage;
    Form1().Button10->click();
    QVERIFY(Form1().source().is_open());
  }

  // The state with no source open: the group box hidden, viewing and navigation controls off, and
  // only the drive box, Open Drive and Open IMG File usable.
  void VerifyIdle() {
    QVERIFY(!Form1().source().is_open());
    QVERIFY(!Form1().GroupBox1->isVisibleTo(&Form1()));
    for (QWidget* w : std::initializer_list<QWidget*>{Form1().Memo1, Form1().Edit1, Form1().Button5, Form1().Button3,
                                                      Form1().Button4, Form1().Button8, Form1().Button9,
                                                      Form1().CheckBox8})
      QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    for (QWidget* w : std::initializer_list<QWidget*>{Form1().DriveComboBox1, Form1().Button1, Form1().Button10})
      QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(Form1().Memo1->toPlainText().isEmpty());
    QVERIFY(Form1().Label16->text().isEmpty());
    QVERIFY(!Form1().CheckBox8->isChecked());
  }

  /// Files the rescue wrote, each of which must be one of the demo's deleted archives.
  int VerifyRescuedFiles(const QString& folder) {
    // Hashes of every original archive with the three extensions.
    QSet<QByteArray> originals;
    for (const QString& name : QDir(kDemoOriginals).entryList({QStringLiteral("*.zip"), QStringLiteral("*.7z"),
                                                              QStringLiteral("*.rar")}))
      originals.insert(Sha256(kDemoOriginals + QLatin1Char('/') + name));
    // Only files named TEST_* count as rescued; other files in the folder are ignored.
    const QStringList rescued = QDir(folder).entryList({QStringLiteral("TEST_*")}, QDir::Files);
    // A file whose hash matches no original only logs a warning; it is still counted in the
    // returned number.
    for (const QString& name : rescued)
      if (!originals.contains(Sha256(folder + QLatin1Char('/') + name))) qWarning("not an original: %s", qPrintable(name));
    return static_cast<int>(rescued.size());
  }

 private slots:
  // Runs once before all test slots: English texts, the three temporary folders made, the demo
  // image present.
  void initTestCase() {
    SelectUiText(TextVariant::kEnglish);
    QVERIFY(program_dir_.isValid());
    QVERIFY(sysfs_dir_.isValid());
    QVERIFY(home_dir_.isValid());
    QVERIFY(QFile::exists(kDemoImage));
    saved_home_ = qgetenv("HOME");
    // From here on, the default output folder is chosen inside home_dir_, so no test writes into
    // the real home folder.
    qputenv("HOME", QFile::encodeName(home_dir_.path()));
  }

  void cleanupTestCase() { qputenv("HOME", saved_home_); }

  // Where the default output folder lies under the redirected $HOME. It returns a value, and
  // QtTest runs as tests only private slots that return void and take nothing.
  QString DefaultFolder() const { return home_dir_.path() + QStringLiteral("/quorvex-rescued/"); }

  void init() {
    // Assigning a fresh fake keeps the same object, so the pointer given to the windows stays
    // valid while every answer and record from the last test is gone.
    dialogs_ = FakeDialogs();
    MakeWindows(program_dir_.path());
  }

  // Destroys the windows so no state passes to the next test.
  void cleanup() { windows_.reset(); }

  void startUpState() {
    QCOMPARE(Form1().width(), TForm1::kClientWidth);
    QCOMPARE(Form1().height(), TForm1::kCollapsedHeight);
    QCOMPARE(Form1().windowTitle(), QString::fromStdString(UiText(1)));
    QCOMPARE(Form1().Button1->text(), QStringLiteral("Open Drive"));
    QCOMPARE(Form1().ComboBox3->count(), 3);
    QCOMPARE(Form1().ComboBox3->itemText(1), QStringLiteral("Formatted"));
    // The output folder is one in the home folder, not the program's; it is not made yet.
    QCOMPARE(Form1().Edit2->text(), DefaultFolder());
    QVERIFY(!QFileInfo::exists(DefaultFolder()));
    // 5767168 is bits 19, 20 and 22 set; typeMask shows this as RAR, ZIP and 7z ticked with CAB's
    // bit 21 clear.
    QCOMPARE(Form1().TypeMask, 5767168u);
    // With no ThumbSiz.ini or ThumbSpc.ini in the program folder there is no pixel limit (-1) and
    // no list; thumbnailLists shows what those files set.
    QCOMPARE(Form1().thumbs.pixel_limit, -1);
    QVERIFY(!Form1().thumbs.pixel_list.has_value());
    QVERIFY(dialogs_.messages.empty());
    VerifyIdle();
  }

  // One row per text variant, passed as an int; causeBoxFits reuses these rows.
  void languages_data() {
    QTest::addColumn<int>("variant");
    QTest::newRow("Simplified Chinese") << static_cast<int>(TextVariant::kSimplifiedChinese);
    QTest::newRow("Traditional Chinese") << static_cast<int>(TextVariant::kTraditionalChinese);
    QTest::newRow("English") << static_cast<int>(TextVariant::kEnglish);
  }
  void languages() {
    QFETCH(int, variant);
    const auto v = static_cast<TextVariant>(variant);
    // The variant must be selected before MakeWindows, since the windows take their texts and font
    // when they are built.
    SelectUiText(v);
    // Puts English back when the test function returns, including an early return from a failed
    // check, so later tests see English texts.
    auto restore = qScopeGuard([] { SelectUiText(TextVariant::kEnglish); });
    MakeWindows(program_dir_.path());
    const auto text = [v](int slot) { return QString::fromStdString(UiTextOf(v, slot)); };
    // The window's font family is the variant's font name, turned from its byte view into a
    // QString with its length.
    QCOMPARE(Form1().font().family(), QString::fromUtf8(UiFontNameOf(v).data(), static_cast<qsizetype>(UiFontNameOf(v).size())));
    QCOMPARE(Form1().font().pixelSize(), 13);
    QCOMPARE(Form1().Button10->text(), text(3));
    QCOMPARE(Form1().Label5->text(), text(60));
    QCOMPARE(Form1().CheckBox8->text(), text(85));
    QCOMPARE(Form1().ComboBox3->itemText(2), text(69));
    QCOMPARE(Form1().windowTitle(), text(1));
    // Texts that are the same in every language.
    QCOMPARE(Form1().Button9->text(), QStringLiteral(">|"));
    QCOMPARE(Form1().ComboBox2->itemText(5), QStringLiteral("HFS+/HFSX"));
    QCOMPARE(Form1().Memo1->font().family(), QStringLiteral("Courier New"));
    // A right-aligned label keeps its right edge next to its control whatever its length.
    QCOMPARE(Form1().Label12->geometry().right() + 1, 125);
  }

  // The file and folder dialogs' texts: the Chinese ones in both Chinese variants, English
  // ones for English users.
  void dialogTexts_data() {
    // The Chinese variants share one set of dialog strings; English has its own.
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("open_filter");
    QTest::addColumn<QString>("save_filter");
    QTest::addColumn<QString>("folder_caption");
    const QString chinese_open = QStringLiteral("磁盘映像文件(*.img);;所有文件(*)");
    const QString chinese_save = QStringLiteral("磁盘映像文件(*.img)");
    const QString chinese_folder = QStringLiteral("恢复文件保存到");
    QTest::newRow("Simplified Chinese") << static_cast<int>(TextVariant::kSimplifiedChinese) << chinese_open
                                        << chinese_save << chinese_folder;
    QTest::newRow("Traditional Chinese") << static_cast<int>(TextVariant::kTraditionalChinese) << chinese_open
                                         << chinese_save << chinese_folder;
    QTest::newRow("English") << static_cast<int>(TextVariant::kEnglish)
                             << QStringLiteral("Disk image files (*.img);;All files (*)")
                             << QStringLiteral("Disk image files (*.img)")
                             << QStringLiteral("Select the folder to save rescued files");
  }
  void dialogTexts() {
    QFETCH(int, variant);
    QFETCH(QString, open_filter);
    QFETCH(QString, save_filter);
    QFETCH(QString, folder_caption);
    // Texts are chosen before the windows are made, as in languages, and English is restored at
    // the end.
    SelectUiText(static_cast<TextVariant>(variant));
    auto restore = qScopeGuard([] { SelectUiText(TextVariant::kEnglish); });
    MakeWindows(program_dir_.path());
    OpenDemo();
    QCOMPARE(dialogs_.last_open_filter, open_filter);
    // With no folder answer the folder dialog counts as cancelled; only its caption is checked.
    dialogs_.folder_answer.reset();
    Form1().Button6->click();
    QCOMPARE(dialogs_.last_folder_caption, folder_caption);
    // A backup whose save dialog is cancelled: nothing is written, no message is shown.
    Form1().Edit3->setText(QStringLiteral("0"));
    Form1().Edit4->setText(QStringLiteral("99"));
    // A reset save answer makes the save dialog count as cancelled, so Button11 writes nothing and
    // shows no message after the filter is recorded.
    dialogs_.save_answer.reset();
    Form1().Button11->click();
    QCOMPARE(dialogs_.last_save_filter, save_filter);
    QVERIFY(dialogs_.messages.empty());
  }

  // Qt's standard buttons speak Chinese in the Chinese variants; English loads nothing.
  void qtTranslations_data() {
    // The name of Qt's own translation file per variant; empty for English, which installs none.
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("file");
    QTest::newRow("Simplified Chinese") << static_cast<int>(TextVariant::kSimplifiedChinese)
                                        << QStringLiteral("qtbase_zh_CN");
    QTest::newRow("Traditional Chinese") << static_cast<int>(TextVariant::kTraditionalChinese)
                                         << QStringLiteral("qtbase_zh_TW");
    QTest::newRow("English") << static_cast<int>(TextVariant::kEnglish) << QString();
  }
  void qtTranslations() {
    QFETCH(int, variant);
    QFETCH(QString, file);
    const auto v = static_cast<TextVariant>(variant);
    QCOMPARE(QtTranslationName(v), file);
    // QDialogButtonBox and QMessageBox read "OK" from this context. It must still be English here,
    // so every earlier row must have removed its translator.
    const QString ok_before = QCoreApplication::translate("QPlatformTheme", "OK");
    QCOMPARE(ok_before, QStringLiteral("OK"));
    if (file.isEmpty()) {
      QCOMPARE(InstallQtTranslations(v), nullptr);
      QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), ok_before);
      return;
    }
    // A folder without the file: nothing is installed and Qt's texts stay English.
    QTemporaryDir empty;
    // Given an explicit folder without the file, InstallQtTranslations returns nullptr and Qt's
    // texts stay unchanged.
    QCOMPARE(InstallQtTranslations(v, empty.path()), nullptr);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), ok_before);
    // The rest needs the real translation file in Qt's translations folder; without it the row is
    // skipped.
    if (!QFileInfo::exists(QtTranslationsFolder() + QLatin1Char('/') + file + QStringLiteral(".qm")))
      QSKIP("Qt's Chinese translations are not installed (Debian: qt6-translations-l10n)");
    QTranslator* translator = InstallQtTranslations(v);
    QVERIFY(translator != nullptr);
    // Removed and deleted at the end even after a failed check, so the next row starts from
    // English again; deleting it also takes it out of the application's children.
    auto remove = qScopeGuard([translator] {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    });
    // The translator belongs to the application object.
    QCOMPARE(translator->parent(), QCoreApplication::instance());
    // QDialogButtonBox and QMessageBox take their standard buttons' texts from this context.
    const QString ok = QCoreApplication::translate("QPlatformTheme", "OK");
    QVERIFY2(ok != ok_before, qPrintable(ok));
    QVERIFY(QCoreApplication::translate("QPlatformTheme", "Cancel") != QStringLiteral("Cancel"));
    // A real button box made after the install takes its OK text from the translated context.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), ok);
  }

  void startFolder_data() {
    // A trailing separator is dropped except for the root, and an empty directory means the
    // current folder.
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("start");
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("trailing separator") << "/data/out/" << "/data/out";
    QTest::newRow("plain") << "/data/out" << "/data/out";
    QTest::newRow("empty: the current folder") << "" << QDir::currentPath();
  }
  void startFolder() {
    QFETCH(QString, directory);
    QFETCH(QString, start);
    QCOMPARE(TSDirDlg::StartFolder(directory), start);
  }

  void openImageThroughDialog() {
    // The open dialog's answer is the demo image, so opening through Button10 must give no
    // message.
    OpenDemo();
    QVERIFY(dialogs_.messages.empty());
    QVERIFY(Form1().GroupBox1->isVisibleTo(&Form1()));
    for (QWidget* w : std::initializer_list<QWidget*>{Form1().Memo1, Form1().Edit1, Form1().Button5, Form1().Button4,
                                                      Form1().Button9, Form1().CheckBox8})
      QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    // While a source is open the drive box and both open buttons are locked, and so are Previous
    // and First at sector 0.
    for (QWidget* w : std::initializer_list<QWidget*>{Form1().DriveComboBox1, Form1().Button1, Form1().Button10,
                                                      Form1().Button3, Form1().Button8, Form1().ComboBox2,
                                                      Form1().ComboBox1})
      QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    // The demo is an 8 MiB FAT16 volume with 1 KiB clusters.
    QCOMPARE(Form1().Label16->text(), QStringLiteral("Opened: demo.img"));
    QCOMPARE(Form1().ComboBox3->currentIndex(), 0);
    QCOMPARE(Form1().ComboBox2->currentText(), QStringLiteral("FAT"));
    QCOMPARE(Form1().ComboBox1->currentText(), QStringLiteral("1K"));
    QCOMPARE(Form1().Edit3->text(), QStringLiteral("0"));
    QCOMPARE(Form1().Edit4->text(), QString::number(kDemoLastSector));
    QCOMPARE(Form1().StatusPanel1->text(), QStringLiteral("Total Sectors: 16384"));
    QVERIFY(Form1().StatusPanel0->text().isEmpty());  // an image leaves the sector-size panel alone
    // A header line of column numbers, then 16 dump lines; the last dump line is 117 characters.
    const QStringList lines = Form1().Memo1->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 17);
    QVERIFY(lines[0].startsWith(QStringLiteral("     0 1  2 3")));
    QVERIFY(lines[1].startsWith(QStringLiteral("000: EB3C 906D 6B66 732E 6661 7400 0202")));  // jump, "mkfs.fat"
    // From column 85 the line shows its bytes as characters, a dot for each unprintable byte: EB,
    // 3C, 90, "mkfs.fat" and 00 give ".<.mkfs.fat.".
    QCOMPARE(lines[1].mid(85, 12), QStringLiteral(".<.mkfs.fat."));
    QCOMPARE(lines[16].size(), 117);
    QCOMPARE(Form1().Edit1->text(), QStringLiteral("0"));
  }

  void failedOpen_data() {
    // message says whether the failed open must show the error box; a cancelled dialog shows
    // nothing.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("message");
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/none.img") << true;
    QTest::newRow("a folder") << QStringLiteral("/") << true;
    QTest::newRow("cancelled dialog") << QString() << false;
  }
  void failedOpen() {
    QFETCH(QString, path);
    QFETCH(bool, message);
    OpenDemo();
    // Closing first makes Button10 usable again; closing shows no message, so the count below sees
    // only the failed open.
    Form1().Button2->click();  // Open IMG file is locked while a source is open
    // An empty path row stands for Cancel in the open dialog.
    if (path.isEmpty()) dialogs_.open_answer.reset();
    else dialogs_.open_answer = path;
    Form1().Button10->click();
    if (message) {
      QCOMPARE(dialogs_.messages.size(), size_t{1});
      QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Error"));
      QCOMPARE(dialogs_.LastText(), QStringLiteral("Failed to open file!"));
    } else {
      QVERIFY(dialogs_.messages.empty());
    }
    // A failed or cancelled open leaves the window as if nothing had been opened.
    VerifyIdle();
  }

  void closeResets() {
    OpenDemo();
    // Button2 closes the source and resets the controls.
    Form1().Button2->click();
    VerifyIdle();
    Form1().Button2->click();  // closing again only resets the controls
    VerifyIdle();
    QVERIFY(dialogs_.messages.empty());
  }

  void unrecognisedImageAndSlot70() {
    // 1,000,000 bytes without a file system: 1,953 whole sectors, "Repartitioned".
    const QString path = program_dir_.filePath(QStringLiteral("plain.img"));
    // 1,000,000 bytes over 512 is 1953.125, so 1953 whole sectors; the trailing 64 bytes are not a
    // sector and the last sector is 1952.
    WriteFile(path, QByteArray(1000000, '\0'));
    // Opened directly rather than through the dialog, so no dialog answer is needed.
    Form1().OpenImageFile(path);
    QCOMPARE(Form1().Edit4->text(), QStringLiteral("1952"));
    // With no file system found the cause box shows its third entry (slot 69 in languages) and the
    // file-system box is unlocked.
    QCOMPARE(Form1().ComboBox3->currentIndex(), 2);
    QVERIFY(Form1().ComboBox2->isEnabled());
    QCOMPARE(Form1().ComboBox2->currentText(), QStringLiteral("OTHER"));
    QVERIFY(!Form1().CheckBox8->isEnabled());
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the test
    // emits it to run the window's handler.
    Form1().ComboBox3->setCurrentIndex(0);
    emit Form1().ComboBox3->activated(0);
    QCOMPARE(dialogs_.LastText(), QStringLiteral("Unknown file system, not support this option!"));
    QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Error"));
    // Refusing the first choice, the handler moves the cause box to Formatted and unlocks the
    // cluster box.
    QCOMPARE(Form1().ComboBox3->currentIndex(), 1);
    QVERIFY(Form1().ComboBox1->isEnabled());
    // Choosing a file system presets its cluster size: FAT32 below 128 MiB is 0.5K.
    Form1().ComboBox2->setCurrentIndex(1);
    emit Form1().ComboBox2->activated(1);
    QCOMPARE(Form1().ComboBox1->currentText(), QStringLiteral("0.5K"));
    // Choosing a file system leaves the cluster offset unknown (-1).
    QCOMPARE(Form1().source().working.cluster_offset, -1);
    Form1().ComboBox1->setCurrentIndex(3);
    emit Form1().ComboBox1->activated(3);
    // Index 3 of the cluster box is 4K, and 4096 / 512 gives 8 sectors per cluster.
    QCOMPARE(Form1().source().working.sectors_per_cluster, 8u);  // 4K of 512-byte sectors
  }

  void typeMask_data() {
    QTest::addColumn<bool>("rar");
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("sevenz");
    QTest::addColumn<bool>("cab");
    QTest::addColumn<uint>("mask");
    // Bit 19 is RAR and bit 21 is CAB ("rar and cab", "cab only"); ZIP and 7z hold bits 20 and 22.
    QTest::newRow("initial") << true << true << true << false << 5767168u;
    QTest::newRow("cab only") << false << false << false << true << (1u << 21);
    QTest::newRow("rar and cab") << true << false << false << true << ((1u << 19) | (1u << 21));
    QTest::newRow("all") << true << true << true << true << ((1u << 19) | (1u << 20) | (1u << 21) | (1u << 22));
    QTest::newRow("none") << false << false << false << false << 0u;
  }
  void typeMask() {
    QFETCH(bool, rar);
    QFETCH(bool, zip);
    QFETCH(bool, sevenz);
    QFETCH(bool, cab);
    QFETCH(uint, mask);
    OpenDemo();
    const std::pair<QCheckBox*, bool> boxes[] = {
        {Form1().chkRAR, rar}, {Form1().chkZIP, zip}, {Form1().chk7Z, sevenz}, {Form1().chkCAB, cab}};
    // Only boxes whose state differs are clicked, at x 4 in the middle of the height, on the check
    // mark, as a user would.
    for (const auto& [box, ticked] : boxes)
      if (box->isChecked() != ticked) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    QCOMPARE(Form1().TypeMask, mask);
    // With no type ticked, starting the rescue shows an error and the search window never appears.
    if (mask == 0) {
      Form1().Button12->click();
      QCOMPARE(dialogs_.LastText(), QStringLiteral("Please select file type to rescue!"));
      QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Error"));
      QVERIFY(Form1().isVisible());
      QVERIFY(!windows_->Form3->isVisible());
    }
  }

  void rescueChecks_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("message");
    // Folder rows: empty or missing. Range rows: 11 after 10, a negative first, and 16384, one
    // past the demo's last sector.
    QTest::newRow("no folder") << QString() << "0" << "10" << "Please select folder to save file!";
    QTest::newRow("missing folder") << "/nonexistent/out" << "0" << "10" << "Please select folder to save file!";
    QTest::newRow("first past last") << "" << "11" << "10" << "invalid sector range!";
    QTest::newRow("negative first") << "" << "-1" << "10" << "invalid sector range!";
    QTest::newRow("past the end") << "" << "0" << "16384" << "invalid sector range!";
  }
  void rescueChecks() {
    QFETCH(QString, folder);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, message);
    OpenDemo();
    // Range rows get the existing program folder so that only the range is wrong; folder rows keep
    // their empty or missing text.
    Form1().Edit2->setText(folder == "" && !message.startsWith("Please") ? program_dir_.path() : folder);
    Form1().Edit3->setText(first);
    Form1().Edit4->setText(last);
    Form1().Button12->click();
    // The rescue's range message starts with a lowercase letter, unlike the Goto and backup one,
    // so texts are compared exactly.
    QCOMPARE(dialogs_.LastText(), message);
    QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Error"));
    QVERIFY(!windows_->Form3->isVisible());
  }

  void moreHeights() {
    // Collapsed and expanded heights of the main window; the expanded width is 870.
    QCOMPARE(Form1().height(), 264);
    Form1().SpeedButton1->click();
    QVERIFY(Form1().SpeedButton1->isChecked());
    QCOMPARE(Form1().height(), 566);
    QCOMPARE(Form1().width(), 870);
    Form1().SpeedButton1->click();
    QCOMPARE(Form1().height(), 264);
    // Expanded from low on the screen, the window moves up so that its bottom stays on it.
    const QRect desk = Form1().screen()->availableGeometry();
    // 300 pixels above the bottom is less than the 566-pixel expanded height, so expanding in
    // place would run off the screen.
    Form1().move(Form1().x(), desk.bottom() - 300);
    Form1().SpeedButton1->click();
    // The frame, title bar included, must stay on the available area after the move, and the
    // window must not go above its top.
    QVERIFY(Form1().frameGeometry().bottom() <= desk.bottom());
    QVERIFY(Form1().y() >= desk.top());
  }

  void hexNavigation() {
    OpenDemo();
    TForm1& f = Form1();
    // Button9 goes to the last sector, Button3 back one, Button8 to the first and Button4 forward
    // one; at each end the two buttons leading past it are locked.
    f.Button9->click();
    QCOMPARE(f.current_sector(), kDemoLastSector);
    QVERIFY(!f.Button4->isEnabled() && !f.Button9->isEnabled());
    QVERIFY(f.Button3->isEnabled() && f.Button8->isEnabled());
    QCOMPARE(f.Edit1->text(), QString::number(kDemoLastSector));
    QTest::keyClick(f.Edit1, Qt::Key_Down);  // Down at the last sector does nothing
    QCOMPARE(f.current_sector(), kDemoLastSector);
    f.Button3->click();
    QCOMPARE(f.current_sector(), kDemoLastSector - 1);
    f.Button8->click();
    QCOMPARE(f.current_sector(), 0);
    QTest::keyClick(f.Edit1, Qt::Key_Up);  // Up at sector 0 does nothing
    QCOMPARE(f.current_sector(), 0);
    QTest::keyClick(f.Edit1, Qt::Key_Down);
    QCOMPARE(f.current_sector(), 1);
    // Page keys: ten sectors, stopping at either end.
    f.ViewSector(kDemoLastSector - 5);
    QTest::keyClick(f.Edit1, Qt::Key_PageDown);
    QCOMPARE(f.current_sector(), kDemoLastSector);
    f.ViewSector(3);
    QTest::keyClick(f.Edit1, Qt::Key_PageUp);
    QCOMPARE(f.current_sector(), 0);
    f.ViewSector(40);
    QTest::keyClick(f.Edit1, Qt::Key_PageUp);
    QCOMPARE(f.current_sector(), 30);
    QTest::keyClick(f.Edit1, Qt::Key_PageDown);
    QCOMPARE(f.current_sector(), 40);
    QVERIFY(dialogs_.messages.empty());
  }

  void goTo_data() {
    QTest::addColumn<QString>("text");
    // -1 marks an entry Goto refuses: a negative number, one past the last, text that is not a
    // number, and empty text.
    QTest::addColumn<qlonglong>("shown");  // -1: the slot 19 message, nothing changes
    QTest::newRow("first") << "0" << 0ll;
    QTest::newRow("middle") << "2048" << 2048ll;
    QTest::newRow("last") << QString::number(kDemoLastSector) << qlonglong{kDemoLastSector};
    QTest::newRow("minus one") << "-1" << -1ll;
    QTest::newRow("one past the last") << QString::number(kDemoLastSector + 1) << -1ll;
    QTest::newRow("not a number") << "12a" << -1ll;
    QTest::newRow("empty") << "" << -1ll;
  }
  void goTo() {
    QFETCH(QString, text);
    QFETCH(qlonglong, shown);
    OpenDemo();
    // A known sector and its dump, so a refused entry can be shown to change neither.
    Form1().ViewSector(7);
    const QString before = Form1().Memo1->toPlainText();
    Form1().Edit1->setText(text);
    QTest::keyClick(Form1().Edit1, Qt::Key_Return);  // Enter does what Goto does
    if (shown >= 0) {
      QVERIFY(dialogs_.messages.empty());
      QCOMPARE(Form1().current_sector(), shown);
    } else {
      QCOMPARE(dialogs_.LastText(), QStringLiteral("Invalid sector range!"));
      QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Error"));
      QCOMPARE(Form1().current_sector(), 7);
      QCOMPARE(Form1().Memo1->toPlainText(), before);
      // The refused text is typed again and Goto clicked; it must give one more message, just as
      // Enter did.
      dialogs_.messages.clear();
      Form1().Edit1->setText(text);
      Form1().Button5->click();
      QCOMPARE(dialogs_.messages.size(), size_t{1});
    }
  }

  void progressWindowsRefuseToClose() {
    TForm3& search = *windows_->Form3;
    WindowRunControl& run = windows_->run;
    // The flag starts clear, so the search window must refuse a close until Cancel sets it.
    run.search_cancel = false;
    search.show();
    QVERIFY(!search.close());
    QVERIFY(search.isVisible());
    // Cancel sets the flag; only then does close() succeed and hide the window.
    search.Button1->click();  // Cancel
    QVERIFY(run.search_cancel.load());
    QVERIFY(search.close());
    QVERIFY(!search.isVisible());

    TForm2& recovery = *windows_->Form2;
    // The recovery window refuses closing while may_close is false, whatever the run state.
    recovery.may_close = false;
    recovery.show();
    QVERIFY(!recovery.close());
    // SpeedButton1 toggles between pause and run; Button2 stops.
    recovery.SpeedButton1->click();
    QCOMPARE(run.run_state.load(), uint8_t{kPause});
    recovery.SpeedButton1->click();
    QCOMPARE(run.run_state.load(), uint8_t{kRun});
    recovery.Button2->click();
    QCOMPARE(run.run_state.load(), uint8_t{kStop});
    QVERIFY(!recovery.close());  // Stop does not let the window go either
    recovery.may_close = true;
    QVERIFY(recovery.close());
  }

  void wholeRescue() {
    QTemporaryDir out;
    OpenDemo();
    Form1().Edit2->setText(out.path());
    bool saw_search = false;
    bool saw_recovery = false;
    // Called at every pass while the rescue runs: it notes each progress window seen alone with
    // the main window hidden, and moves the tick on so the windows refresh at the next step.
    QTimer* watch = WhenReady(this, [&] {
      saw_search |= windows_->Form3->isVisible() && !Form1().isVisible();
      saw_recovery |= windows_->Form2->isVisible() && !Form1().isVisible();
      windows_->run.ui_tick += 200;  // a refresh at every step, so the windows are seen
      return false;
    });
    // Moving the tick before the start lets the first refresh come at once.
    windows_->run.ui_tick += 200;
    // The final message must come after the recovery window is hidden.
    dialogs_.on_message = [&](const ShownMessage&) { QVERIFY(!windows_->Form2->isVisible()); };
    // Between the two progress windows none is on screen; that must not end the program.
    // The rescue runs inside the application's event loop, as it does for a user.
    QSignalSpy last_window_closed(qApp, &QGuiApplication::lastWindowClosed);
    // The click runs inside exec: the rescue keeps the loop going while it works, and click
    // returns only when the rescue is over; exit(7) then ends exec.
    QTimer::singleShot(0, &Form1(), [&] {
      Form1().Button12->click();
      QCoreApplication::exit(7);
    });
    // exec returns 7 only through the exit above, so the loop was not ended by the last window
    // closing while neither window showed.
    QCOMPARE(QCoreApplication::exec(), 7);
    delete watch;
    QCOMPARE(last_window_closed.count(), 0);
    const int rescued = VerifyRescuedFiles(out.path());
    QCOMPARE(rescued, 3);  // the deleted ZIP, 7z and RAR
    QCOMPARE(dialogs_.messages.size(), size_t{1});
    QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Finished"));
    QCOMPARE(dialogs_.LastText(), QStringLiteral("Rescued file %1").arg(rescued));
    // The final message is also left in status panel 0.
    QCOMPARE(Form1().StatusPanel0->text(), dialogs_.LastText());
    QVERIFY(saw_search);
    QVERIFY(saw_recovery);
    QVERIFY(Form1().isVisible());
    QVERIFY(!windows_->Form2->isVisible());
    QVERIFY(!windows_->Form3->isVisible());
    // The whole path, or (where the checkout lies deep) cut in the middle with the whole in the tooltip.
    const QLabel* source = windows_->Form3->Label4;
    // The search window shows the source either whole or shortened, and when shortened the tooltip
    // holds it whole.
    QCOMPARE(source->toolTip().isEmpty() ? source->text() : source->toolTip(), QStringLiteral("Source:") + kDemoImage);
    QVERIFY(Form1().HiTimer1.Enabled());  // the tick stays on
    QVERIFY(windows_->Form2->Label1->text().startsWith(QStringLiteral("Success: ")));
  }

  void rescueCancelledInSearch() {
    QTemporaryDir out;
    OpenDemo();
    Form1().Edit2->setText(out.path());
    // Cancel at the search window's first refresh: pass 1 ends, pass 2 carves what it found.
    windows_->run.ui_tick += 200;
    QTimer* cancel = WhenReady(this, [&] {
      // Waits until the search window shows, then cancels once and stops.
      if (!windows_->Form3->isVisible()) return false;
      windows_->Form3->Button1->click();
      return true;
    });
    // Runs the whole rescue here, with the timer firing inside it; the timer is deleted
    // afterwards, since it has stopped.
    Form1().Button12->click();
    delete cancel;
    QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Finished"));
    // The final message says first that the search was cut short.
    QVERIFY(dialogs_.LastText().startsWith(QStringLiteral("The search was cancelled at sector ")));
    // The cancel note ends with a line break, then the usual count; the search found nothing
    // carved, so none of the originals was written.
    QVERIFY(dialogs_.LastText().endsWith(QStringLiteral("\nRescued file 0")));
    QCOMPARE(VerifyRescuedFiles(out.path()), 0);
    QVERIFY(Form1().isVisible());
    QVERIFY(!windows_->Form3->isVisible());
  }

  void rescueStopped_data() {
    QTest::addColumn<bool>("pause_first");
    QTest::newRow("stop") << false;
    QTest::newRow("stop while paused") << true;
  }
  void rescueStopped() {
    QFETCH(bool, pause_first);
    QTemporaryDir out;
    OpenDemo();
    Form1().Edit2->setText(out.path());
    int pumps_paused = 0;
    // The windows pump once per tick: the tick moves at every pump, so each step gets one.
    windows_->run.ui_tick += 200;
    QTimer* stop = WhenReady(this, [&] {
      windows_->run.ui_tick += 200;
      TForm2& recovery = *windows_->Form2;
      if (!recovery.isVisible()) return false;
      // In the pause row the first call with the recovery window showing pauses and counts one.
      if (pause_first && !recovery.SpeedButton1->isChecked() && pumps_paused == 0) {
        recovery.SpeedButton1->click();
        ++pumps_paused;
        return false;
      }
      // Two more calls while paused (counts 2 and 3) show the rescue still waiting; the fourth
      // call stops it, so Stop is tried on a paused run.
      if (pause_first && pumps_paused < 3) {  // the rescue waits while paused
        ++pumps_paused;
        return false;
      }
      // Stop ends the run before any archive is walked, so nothing is written in either row.
      recovery.Button2->click();
      return true;
    });
    Form1().Button12->click();
    delete stop;
    QCOMPARE(dialogs_.LastText(),
              QStringLiteral("The rescue was stopped before every archive found was walked.\nRescued file 0"));
    QCOMPARE(windows_->run.run_state.load(), uint8_t{kStop});
    QCOMPARE(VerifyRescuedFiles(out.path()), 0);
    QVERIFY(Form1().isVisible());
    QVERIFY(!windows_->Form2->isVisible());
  }

  void backupFromTheWindow() {
    QTemporaryDir out;
    OpenDemo();
    Form1().Edit3->setText(QStringLiteral("0"));
    Form1().Edit4->setText(QStringLiteral("99"));
    // The save dialog answers with a file in the temporary folder.
    dialogs_.save_answer = out.filePath(QStringLiteral("copy.img"));
    Form1().Button11->click();
    QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Prompt"));
    QCOMPARE(dialogs_.LastText(), QStringLiteral("Finished!"));
    // Sectors 0 to 99 are 100 sectors, so the copy is 100 × 512 = 51200 bytes.
    QCOMPARE(QFileInfo(out.filePath(QStringLiteral("copy.img"))).size(), 100 * 512);
    QVERIFY(Form1().isVisible());
    QVERIFY(!windows_->Form3->isVisible());

    // One past the last sector: the backup refuses with the capitalised range message.
    Form1().Edit4->setText(QString::number(kDemoLastSector + 1));
    Form1().Button11->click();
    QCOMPARE(dialogs_.LastText(), QStringLiteral("Invalid sector range!"));
    QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Error"));
  }

  void backupCancelled_data() {
    QTest::addColumn<bool>("delete_it");
    QTest::newRow("answer Yes: the partial image goes") << true;
    QTest::newRow("answer No: it stays") << false;
  }
  void backupCancelled() {
    QFETCH(bool, delete_it);
    QTemporaryDir out;
    OpenDemo();
    const QString image = out.filePath(QStringLiteral("part.img"));
    dialogs_.save_answer = image;
    // One queued Yes or No answers the "delete target file?" question; an OK box needs no queued
    // answer.
    dialogs_.question_answers.push_back(delete_it ? QMessageBox::Yes : QMessageBox::No);
    bool refused_close = false;
    // The copy shows the search window as its progress window; the first time it shows, close() is
    // tried, then Cancel clicked.
    QTimer* cancel = WhenReady(this, [&] {
      TForm3& search = *windows_->Form3;
      if (!search.isVisible()) return false;
      // Set only when close() was refused and the window stayed up.
      refused_close = !search.close() && search.isVisible();  // not while the copy runs
      search.Button1->click();
      return true;
    });
    Form1().Button11->click();
    delete cancel;
    QVERIFY(refused_close);
    QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Prompt"));
    QCOMPARE(dialogs_.LastText(), QStringLiteral("Didn't finish, delete target file?"));
    // The cancel question is a Yes/No box, so the queued answer decided it: Yes removes the
    // partial file, No keeps it.
    QVERIFY(dialogs_.messages.back().buttons & QMessageBox::Yes);
    QCOMPARE(QFile::exists(image), !delete_it);
    QVERIFY(Form1().isVisible());
    QVERIFY(!windows_->Form3->isVisible());
  }

  void browseAndViewFolder() {
    OpenDemo();
    // A folder with a trailing separator, to see what the folder dialog starts from.
    Form1().Edit2->setText(program_dir_.path() + QLatin1Char('/'));
    dialogs_.folder_answer.reset();
    Form1().Button6->click();  // cancelled: the folder box keeps its text
    QCOMPARE(dialogs_.last_folder_start, program_dir_.path());  // without the trailing separator
    QCOMPARE(dialogs_.last_folder_caption, QStringLiteral("Select the folder to save rescued files"));
    QCOMPARE(Form1().Edit2->text(), program_dir_.path() + QLatin1Char('/'));
    // A chosen folder replaces the text as the dialog gives it.
    dialogs_.folder_answer = QStringLiteral("/tmp");
    Form1().Button6->click();
    QCOMPARE(Form1().Edit2->text(), QStringLiteral("/tmp"));
    // Button7 opens the folder in the file manager through the fake, which records the folder.
    Form1().Button7->click();
    QCOMPARE(dialogs_.opened_folders, QStringList{QStringLiteral("/tmp")});
    // The missing folder never reaches the file manager and shows no message.
    Form1().Edit2->setText(QStringLiteral("/nonexistent/folder"));
    Form1().Button7->click();  // a missing folder: nothing happens
    QCOMPARE(dialogs_.opened_folders.size(), 1);
    QVERIFY(dialogs_.messages.empty());
    // No file manager to open it with: the user is told where the files are.
    dialogs_.file_manager = false;
    Form1().Edit2->setText(program_dir_.path());
    Form1().Button7->click();
    QCOMPARE(dialogs_.opened_folders.size(), 2);
    QCOMPARE(dialogs_.messages.size(), size_t{1});
    QVERIFY(dialogs_.LastText().startsWith(QStringLiteral("No file manager")));
    QVERIFY(dialogs_.LastText().endsWith(QLatin1Char('\n') + program_dir_.path()));
  }

  void thumbnailLists_data() {
    QTest::addColumn<QByteArray>("list_file");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("message");
    // 160x120 and 320*240 give 19200 and 76800; the last three lines add nothing.
    QTest::newRow("sizes") << QByteArray("160x120\r\n320*240\r\n640X480\r\n0\r\n-5\r\n") << QList<int>{19200, 76800}
                           << QString();
    // An empty line ends the list, so 320*240 after it is never read.
    QTest::newRow("empty second line") << QByteArray("160x120\n\n320*240\n") << QList<int>{19200} << QString();
    // Text after a semicolon is ignored.
    QTest::newRow("comment") << QByteArray("160x120;thumb\n") << QList<int>{19200} << QString();
    // With a blank before the semicolon, "120 " is not read as a number: the message shows, and
    // the list keeps only what came before that line.
    QTest::newRow("blank before comment") << QByteArray("100\n160x120 ;thumb\n320*240\n") << QList<int>{100}
                                          << QStringLiteral("'120 ' is not a valid integer value");
  }
  void thumbnailLists() {
    QFETCH(QByteArray, list_file);
    QFETCH(QList<int>, values);
    QFETCH(QString, message);
    QTemporaryDir folder;
    // Both settings files go in a folder of their own, which becomes the program folder.
    WriteFile(folder.filePath(QStringLiteral("ThumbSpc.ini")), list_file);
    WriteFile(folder.filePath(QStringLiteral("ThumbSiz.ini")), QByteArray("4800\n"));
    // A fresh fake, so messages shown while building the windows are the only ones recorded.
    dialogs_ = FakeDialogs();
    MakeWindows(folder.path());
    // ThumbSiz.ini's single number becomes the pixel limit.
    QCOMPARE(Form1().thumbs.pixel_limit, 4800);
    QVERIFY(Form1().thumbs.pixel_list.has_value());
    QCOMPARE(QList<int>(Form1().thumbs.pixel_list->begin(), Form1().thumbs.pixel_list->end()), values);
    if (message.isEmpty()) {
      QVERIFY(dialogs_.messages.empty());
    } else {
      QCOMPARE(dialogs_.LastText(), message);
    }
  }

  void openLoopDevice() {
    // A read-only loop device over the demo image stands in for a real volume (root only).
    QProcess losetup;
    // -r read-only, -f the first free device, --show prints its path; without rights or devices
    // the test is skipped.
    losetup.start(QStringLiteral("losetup"), {QStringLiteral("-r"), QStringLiteral("-f"), QStringLiteral("--show"), kDemoImage});
    if (!losetup.waitForFinished() || losetup.exitCode() != 0) QSKIP("no loop device can be had here");
    const QString device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    // Detaches the loop device however the test ends.
    auto detach = qScopeGuard([&] { QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), device}); });
    // Made without the fake sysfs options, so the real drive list is built and can list the loop
    // device.
    windows_.reset();
    TForm1::Options options;
    options.dialogs = &dialogs_;
    options.program_folder = program_dir_.path();
    windows_ = std::make_unique<QuorvexWindows>(options);
    Form1().show();
    TMyDriveComboBox& box = *Form1().DriveComboBox1;
    int index = -1;
    // Looks for the loop device by path; the last match wins.
    for (int i = 0; i < box.EntryCount(); ++i)
      if (QString::fromStdString(box.Entry(i).device_path) == device) index = i;
    if (index < 0) QSKIP("the loop device is not in the drive list (no sysfs entry)");
    box.setCurrentIndex(index);
    Form1().Button1->click();
    QVERIFY(dialogs_.messages.empty());
    QVERIFY(Form1().source().is_open());
    QCOMPARE(Form1().Label16->text(), QStringLiteral("Opened: ") + box.itemText(index));
    // Opening a drive fills sector-size panel 0, which opening an image leaves empty.
    QCOMPARE(Form1().StatusPanel0->text(), QStringLiteral("Sector Size: 512"));  // a drive sets panel 0
    QCOMPARE(Form1().ComboBox3->currentIndex(), 0);
    QVERIFY(!box.isEnabled());
    QTemporaryDir out;
    Form1().Edit2->setText(out.path());
    // The loop device holds the demo image, so the rescue finds the same three archives.
    Form1().Button12->click();
    QCOMPARE(dialogs_.LastText(), QStringLiteral("Rescued file 3"));
    QCOMPARE(VerifyRescuedFiles(out.path()), 3);
    Form1().Button2->click();
    VerifyIdle();
  }

  void defaultOutputFolder_data() {
    // "missing" is a path inside the temporary home that does not exist.
    QTest::addColumn<QString>("home_env");   // "-": not set; "file": a file; "locked": a folder of mode 0555
    QTest::addColumn<QString>("account");    // "good": a writable folder; "": none
    QTest::addColumn<QString>("chosen");     // "home", "account" or "temp"
    QTest::newRow("$HOME") << "good" << "good" << "home";
    QTest::newRow("$HOME not set: the account's home") << "-" << "good" << "account";
    QTest::newRow("$HOME a file: the account's home") << "file" << "good" << "account";
    QTest::newRow("$HOME read-only: the account's home") << "locked" << "good" << "account";
    QTest::newRow("no home at all: the temporary folder") << "-" << "" << "temp";
    QTest::newRow("$HOME missing, account empty") << "missing" << "" << "temp";
  }
  void defaultOutputFolder() {
    QFETCH(QString, home_env);
    QFETCH(QString, account);
    QFETCH(QString, chosen);
    // Root can write a 0555 folder, so the read-only case would pick $HOME there.
    if (home_env == QStringLiteral("locked") && ::geteuid() == 0) QSKIP("root may write any folder");
    QTemporaryDir home, account_home, temp;
    OutputFolderPlaces places;
    places.temp = temp.path();
    if (account == QStringLiteral("good")) places.account_home = account_home.path();
    if (home_env == QStringLiteral("good")) places.home_env = home.path();
    if (home_env == QStringLiteral("missing")) places.home_env = home.filePath(QStringLiteral("gone"));
    if (home_env == QStringLiteral("file")) {
      WriteFile(home.filePath(QStringLiteral("f")), "x");
      places.home_env = home.filePath(QStringLiteral("f"));
    }
    if (home_env == QStringLiteral("locked")) {
      // Mode 0500: readable and searchable, not writable, so it is passed over.
      QVERIFY(QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::ExeOwner));
      places.home_env = home.path();
    }
    // The parent the chosen folder should lie in, matching the row's chosen column.
    const QString parent = chosen == QStringLiteral("home") ? home.path()
                           : chosen == QStringLiteral("account") ? account_home.path()
                                                                  : temp.path();
    const QString folder = DefaultOutputFolder(places);
    // Write permission is given back before checking, so the temporary folder can still be removed
    // if the check fails.
    QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(folder, parent + QStringLiteral("/quorvex-rescued/"));
    // DefaultOutputFolder only chooses; the folder is made later, when a rescue needs it.
    QVERIFY(!QFileInfo::exists(folder));  // choosing it makes nothing
  }

  // Run as root for a user (pkexec, sudo), the output folder goes to that user's home.
  void invokingUser_data() {
    QTest::addColumn<uint>("euid");
    QTest::addColumn<QString>("pkexec_uid");  // "-": not set
    QTest::addColumn<QString>("sudo_uid");
    QTest::addColumn<int>("user");            // -1: none
    // A user comes back only for euid 0 with a number that is neither 0 nor negative nor
    // malformed; PKEXEC_UID is read before SUDO_UID.
    QTest::newRow("a user's own program") << 1000u << "-" << "-" << -1;
    QTest::newRow("a user with PKEXEC_UID set by hand") << 1000u << "1001" << "-" << -1;
    QTest::newRow("root for a user, through pkexec") << 0u << "1001" << "-" << 1001;
    QTest::newRow("root for a user, through sudo") << 0u << "-" << "1002" << 1002;
    QTest::newRow("pkexec before sudo") << 0u << "1001" << "1002" << 1001;
    QTest::newRow("root for root") << 0u << "0" << "-" << -1;
    QTest::newRow("root logged in") << 0u << "-" << "-" << -1;
    QTest::newRow("not a number") << 0u << "10x1" << "-" << -1;
    QTest::newRow("negative") << 0u << "-5" << "-" << -1;
  }
  void invokingUser() {
    QFETCH(uint, euid);
    QFETCH(QString, pkexec_uid);
    QFETCH(QString, sudo_uid);
    QFETCH(int, user);
    // The byte arrays keep the strings alive while InvokingUser reads their pointers; "-" becomes
    // a null pointer, meaning the variable is not set.
    const QByteArray pkexec = pkexec_uid.toLatin1();
    const QByteArray sudo = sudo_uid.toLatin1();
    const std::optional<uid_t> found = InvokingUser(static_cast<uid_t>(euid), pkexec_uid == "-" ? nullptr : pkexec.constData(),
                                                    sudo_uid == "-" ? nullptr : sudo.constData());
    QCOMPARE(found.has_value(), user >= 0);
    if (found) QCOMPARE(static_cast<int>(*found), user);
  }

  void rescueIntoDefaultFolder_data() {
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("rescued");  // -1: the rescue is refused
    QTest::newRow("rescue: the folder is made and takes the archives") << QString::number(kDemoLastSector) << 3;
    QTest::newRow("refused range: no folder is left behind") << QString::number(kDemoLastSector + 1) << -1;
  }
  void rescueIntoDefaultFolder() {
    QFETCH(QString, last);
    QFETCH(int, rescued);
    // Removes the default folder after the test, so the next test starts without it.
    auto remove = qScopeGuard([this] { QDir(DefaultFolder()).removeRecursively(); });
    OpenDemo();
    QCOMPARE(Form1().Edit2->text(), DefaultFolder());
    Form1().Edit4->setText(last);
    Form1().Button12->click();
    if (rescued < 0) {
      QCOMPARE(dialogs_.LastText(), QStringLiteral("invalid sector range!"));
      // The range is checked before the folder is made, so a refused rescue leaves no empty
      // folder.
      QVERIFY(!QFileInfo::exists(DefaultFolder()));
    } else {
      QCOMPARE(dialogs_.LastText(), QStringLiteral("Rescued file %1").arg(rescued));
      QCOMPARE(VerifyRescuedFiles(DefaultFolder()), rescued);
    }
  }

  void progressWindowFlags_data() {
    QTest::addColumn<bool>("recovery");
    // The size the window's layout gives its client area, below the caption strip.
    QTest::addColumn<QSize>("client");  // the layout's client area
    QTest::newRow("recovery window") << true << QSize(271, 153);
    QTest::newRow("search window") << false << QSize(241, 172);
  }
  void progressWindowFlags() {
    QFETCH(bool, recovery);
    QFETCH(QSize, client);
    WindowRunControl& run = windows_->run;
    const ProgressWindow which = recovery ? ProgressWindow::kRecovery : ProgressWindow::kSearch;
    // Both windows share ProgressWindowFrame, which gives their caption strip and client area.
    ProgressWindowFrame* window = recovery ? static_cast<ProgressWindowFrame*>(windows_->Form2.get())
                                           : static_cast<ProgressWindowFrame*>(windows_->Form3.get());
    run.ShowWindow(which);
    QVERIFY(window->isVisible());
    // A dialog without the window manager's frame (so without its buttons), with its caption
    // in a strip of its own above the layout's client area.
    const Qt::WindowFlags flags = window->windowFlags();
    QCOMPARE(window->windowType(), Qt::Dialog);
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    // Each of these hints would add a title-bar button; the failure names the hint in hex.
    for (const Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                        Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint,
                                        Qt::WindowContextHelpButtonHint})
      QVERIFY2(!flags.testFlag(button), qPrintable(QString::number(button, 16)));
    run.SetCaption(which, "Searching file");
    QCOMPARE(window->CaptionStrip()->text(), QStringLiteral("Searching file"));
    QVERIFY(window->CaptionStrip()->isVisible());
    QCOMPARE(window->ClientArea()->size(), client);
    // The client area starts at or below the bottom of the caption strip, so they do not overlap.
    QVERIFY(window->ClientArea()->geometry().top() >= window->CaptionStrip()->geometry().bottom());
    // Minimised anyway (a window manager's menu): it comes back, the main window being hidden.
    QVERIFY(!Form1().isVisible());
    window->setWindowState(Qt::WindowMinimized);
    // QTRY_VERIFY keeps processing events until the window leaves the minimised state or the wait
    // runs out.
    QTRY_VERIFY(!(window->windowState() & Qt::WindowMinimized));
    QVERIFY(window->isVisible());
    // Closed by the operation while minimised: it stays closed.
    window->setWindowState(Qt::WindowMinimized);
    // The search window closes only with the cancel flag set, so it is set for both windows before
    // CloseWindow.
    run.search_cancel = true;
    run.CloseWindow(which);
    QCoreApplication::processEvents();
    QVERIFY(!window->isVisible());
  }

  // Under a real window manager (with_window_manager.sh runs this one with openbox): the
  // progress windows get no title bar, so no buttons on it, while the main window gets one.
  void progressWindowsUnderWindowManager() {
    // Frame extents need a real X server and window manager; offscreen and other platforms skip.
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
      QSKIP("needs an X display with a window manager (tests/gui/with_window_manager.sh)");
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) QSKIP("xprop is missing (Debian: x11-utils)");
    // Runs xprop on the window's X id and returns its output line for the named property.
    const auto property = [](QWidget* window, const char* name) {
      QProcess xprop;
      xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()), QString::fromLatin1(name)});
      xprop.waitForFinished();
      return QString::fromLocal8Bit(xprop.readAllStandardOutput());
    };
    // left, right, top, bottom; empty until the window manager has framed the window
    const auto extents = [&](QWidget* window) {
      QList<int> sizes;
      // xprop prints the name, "=" and four numbers separated by commas; before framing there is
      // no "=", and the empty list keeps the wait below going.
      const QString line = property(window, "_NET_FRAME_EXTENTS");
      if (!line.contains(QLatin1Char('='))) return sizes;
      for (const QString& part : line.section(QLatin1Char('='), 1).split(QLatin1Char(',')))
        sizes << part.trimmed().toInt();
      return sizes;
    };
    QTRY_COMPARE_WITH_TIMEOUT(extents(&Form1()).size(), 4, kWindowManagerWait);
    // Index 2 is the top extent; more than 10 pixels means a title bar.
    QVERIFY2(extents(&Form1())[2] > 10, "the main window has a title bar");
    WindowRunControl& run = windows_->run;
    for (const ProgressWindow which : {ProgressWindow::kSearch, ProgressWindow::kRecovery}) {
      QWidget* window = which == ProgressWindow::kRecovery ? static_cast<QWidget*>(windows_->Form2.get())
                                                           : static_cast<QWidget*>(windows_->Form3.get());
      run.ShowWindow(which);
      QTRY_COMPARE_WITH_TIMEOUT(extents(window).size(), 4, kWindowManagerWait);
      // A top extent of 2 pixels or less means no title bar; the failure shows xprop's line.
      QVERIFY2(extents(window)[2] <= 2, qPrintable(property(window, "_NET_FRAME_EXTENTS")));
      run.search_cancel = true;
      run.CloseWindow(which);
    }
  }

  // The recovery window replaces the search window and takes the keyboard from it.
  void recoveryWindowTakesFocus() {
    WindowRunControl& run = windows_->run;
    run.ShowWindow(ProgressWindow::kSearch);
    // The window manager may take its time to give focus, hence the long wait.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), windows_->Form3.get(), kWindowManagerWait);
    // The search window closes only after cancel.
    run.search_cancel = true;
    run.CloseWindow(ProgressWindow::kSearch);
    run.ShowWindow(ProgressWindow::kRecovery);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), windows_->Form2.get(), kWindowManagerWait);
    run.CloseWindow(ProgressWindow::kRecovery);
  }

  // A source path too long for its window is cut in the middle; the tooltip has all of it.
  void progressSourcePath_data() {
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("cut");
    // Long enough that neither progress window shows it whole; "/dev/sdb" always fits.
    const QString deep = QStringLiteral("/media/user/RESCUE-DISK/images/2026/customer-laptop-sata-ssd-first-pass.img");
    QTest::newRow("recovery, short") << true << "/dev/sdb" << false;
    QTest::newRow("recovery, long") << true << deep << true;
    QTest::newRow("search, short") << false << "/dev/sdb" << false;
    QTest::newRow("search, long") << false << deep << true;
  }
  void progressSourcePath() {
    QFETCH(bool, recovery);
    QFETCH(QString, path);
    QFETCH(bool, cut);
    WindowRunControl& run = windows_->run;
    const ProgressWindow which = recovery ? ProgressWindow::kRecovery : ProgressWindow::kSearch;
    run.ShowWindow(which);
    const QString text = QStringLiteral("Source:") + path;
    // Label number 4 is the source label of both windows.
    run.SetLabel(which, 4, text.toStdString());
    QLabel* label = recovery ? windows_->Form2->Label4 : windows_->Form3->Label4;
    // Even a shortened text must not reach past the right edge of the label's parent.
    QVERIFY2(label->geometry().right() < label->parentWidget()->width(), qPrintable(label->text()));
    QCOMPARE(label->text() != text, cut);
    QCOMPARE(label->toolTip(), cut ? text : QString());
    if (cut) {
      // Shortened in the middle: the start up to the first separator and the file's extension
      // stay.
      QVERIFY(label->text().startsWith(QStringLiteral("Source:/")));
      QVERIFY(label->text().endsWith(QStringLiteral(".img")));
    }
    run.search_cancel = true;
    run.CloseWindow(which);
  }

  // The cause box shows its longest text whole in the window's font of each language, and
  // the boxes to its right make room without leaving the group.
  void causeBoxFits_data() { languages_data(); }
  void causeBoxFits() {
    QFETCH(int, variant);
    SelectUiText(static_cast<TextVariant>(variant));
    auto restore = qScopeGuard([] { SelectUiText(TextVariant::kEnglish); });
    MakeWindows(program_dir_.path());
    OpenDemo();
    QComboBox* box = Form1().ComboBox3;
    // The width left for text inside the combo box, taken from its style, not the whole box.
    QStyleOptionComboBox option;
    option.initFrom(box);
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    // Each item in the window's font must fit that width, or part of it would be cut.
    for (int i = 0; i < box->count(); ++i)
      QVERIFY2(box->fontMetrics().horizontalAdvance(box->itemText(i)) <= field.width(), qPrintable(box->itemText(i)));
    // Labels and boxes from left to right; each must end before the next begins.
    const QList<QWidget*> row{Form1().Label8, box, Form1().Label7, Form1().ComboBox2, Form1().Label6, Form1().ComboBox1};
    for (int i = 1; i < row.size(); ++i)
      QVERIFY2(row[i - 1]->geometry().right() < row[i]->geometry().left(), qPrintable(row[i]->objectName()));
    QVERIFY(row.back()->geometry().right() < Form1().GroupBox1->width());
  }

  // Message boxes are wide enough for a window manager to show their whole caption.
  void messageBoxCaption_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("Finished, short text") << "Finished" << "Rescued file 3";
    QTest::newRow("Error, one word") << "Error" << "Failed!";
    QTest::newRow("Chinese caption") << QStringLiteral("提示信息") << "OK";
    QTest::newRow("long caption") << "The search was cancelled at sector 8000" << "Rescued file 0";
  }
  void messageBoxCaption() {
    QFETCH(QString, caption);
    QFETCH(QString, text);
    // The program's own message boxes, looked at while they are up and then answered.
    for (const QMessageBox::StandardButtons buttons : {QMessageBox::StandardButtons(QMessageBox::Ok),
                                                       QMessageBox::Yes | QMessageBox::No}) {
      int width = 0;
      int needed = 0;
      // Fires inside the message box's own event loop, while it is up and modal; done(No) then
      // ends Message.
      QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->windowTitle(), caption);
        width = box->width();
        // The width the box needs to show its whole caption, as the program computes it.
        needed = MessageBoxTitleWidth(*box, caption);
        box->done(QMessageBox::No);
      });
      // The real dialogs, not the fake, so a real box is shown and measured.
      QtDialogs().Message(&Form1(), caption, text, buttons);
      QVERIFY(needed > 0);
      QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
    }
  }

  void driveOpenFailureText_data() {
    QTest::addColumn<int>("error_number");
    QTest::addColumn<bool>("hint");
    // Only rights failures add the hint line; ENOENT gets strerror's line only and 0 gets neither.
    QTest::newRow("no rights (EACCES)") << EACCES << true;
    QTest::newRow("not permitted (EPERM)") << EPERM << true;
    QTest::newRow("gone (ENOENT)") << ENOENT << false;
    QTest::newRow("no reason known") << 0 << false;
  }
  void driveOpenFailureText() {
    QFETCH(int, error_number);
    QFETCH(bool, hint);
    // 16 is the text slot of the open failure; lines are split on line breaks.
    const QStringList lines = DriveOpenFailureText(16, error_number).split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), QStringLiteral("Failed to open drive!"));  // the slot's text as it stands
    // One line with no error number; two with its strerror text; three when the hint follows.
    QCOMPARE(lines.size(), error_number == 0 ? 1 : hint ? 3 : 2);
    if (error_number != 0) QCOMPARE(lines[1], QString::fromLocal8Bit(std::strerror(error_number)));
    if (hint) {
      QCOMPARE(lines[2], DiskAccessHint());
      QVERIFY(lines[2].contains(QStringLiteral("root")));
      QVERIFY(lines[2].contains(QStringLiteral("\"disk\" group")));
    }
  }

  void driveOpenFailure_data() {
    QTest::addColumn<bool>("locked");
    QTest::newRow("missing device") << false;
    QTest::newRow("device without rights") << true;
  }
  void driveOpenFailure() {
    QFETCH(bool, locked);
    if (locked && ::geteuid() == 0) QSKIP("root opens every device");
    QTemporaryDir dev;
    // In the missing row the path is never made, so opening fails with ENOENT.
    const QString path = dev.filePath(QStringLiteral("sdz"));
    if (locked) {
      WriteFile(path, QByteArray(4096, '\0'));
      // A file with no permission bits, so a non-root open fails with EACCES.
      QVERIFY(QFile::setPermissions(path, {}));
    }
    DriveEntry entry;
    entry.kind = SourceKind::kPhysicalDrive;
    entry.text = "HD0: TEST DISK";
    entry.device_path = path.toStdString();
    TMyDriveComboBox& box = *Form1().DriveComboBox1;
    // The fake sysfs lists no drives, so this entry is added by hand and selected.
    box.AddEntry(entry);
    box.setCurrentIndex(box.count() - 1);
    Form1().Button1->click();
    QCOMPARE(dialogs_.messages.size(), size_t{1});
    QCOMPARE(dialogs_.LastCaption(), QStringLiteral("Error"));
    // The window's message must be the same text DriveOpenFailureText builds for that error.
    QCOMPARE(dialogs_.LastText(), DriveOpenFailureText(16, locked ? EACCES : ENOENT));
    VerifyIdle();
  }

  void hexLinesAllShow_data() {
    QTest::addColumn<QString>("family");  // empty: the window's own choice
    QTest::addColumn<int>("pixels");
    // An empty family keeps the font the window chose; the other rows set one and run the same
    // fitting.
    QTest::newRow("the window's font") << QString() << 0;
    QTest::newRow("DejaVu Sans Mono") << "DejaVu Sans Mono" << 12;
    QTest::newRow("Liberation Mono") << "Liberation Mono" << 12;
    // Qt's system fixed-width font at 12 pixels.
    QTest::newRow("the system's fixed font") << QFontDatabase::systemFont(QFontDatabase::FixedFont).family() << 12;
    // Faces whose lines stand further apart than 263 / 17 pixels at the size asked for.
    QTest::newRow("a tall face") << "DejaVu Sans Mono" << 16;
    QTest::newRow("a very tall face") << "DejaVu Sans Mono" << 20;
  }
  void hexLinesAllShow() {
    QFETCH(QString, family);
    QFETCH(int, pixels);
    QPlainTextEdit* memo = Form1().Memo1;
    if (!family.isEmpty()) {
      QFont font(family);
      font.setStyleHint(QFont::TypeWriter);
      font.setPixelSize(pixels);
      memo->setFont(font);
      // Fits the font for 17 lines of up to 117 characters, as in the dump shown for an open
      // sector.
      FitDumpFont(memo, 17, 117);
    }
    // Expanded before opening, so the dump is laid out in the box as the user sees it.
    Form1().SpeedButton1->click();  // the hex view is in the expanded window
    OpenDemo();
    // Lets layout settle before the box and its scroll bars are measured.
    QCoreApplication::processEvents();
    const QFontInfo chosen(memo->font());
    const QString face = chosen.family() + QStringLiteral(" ") + QString::number(chosen.pixelSize()) + "px";
    QCOMPARE(memo->document()->blockCount(), 17);
    // The fitted face may shrink, but never below 8 pixels.
    QVERIFY2(chosen.pixelSize() >= 8, qPrintable(face));  // still readable
    // Nothing to scroll, and the last line lies whole inside the box, to its last character.
    QVERIFY2(memo->verticalScrollBar()->maximum() == 0, qPrintable(face));
    QTextCursor end(memo->document()->lastBlock());
    end.movePosition(QTextCursor::EndOfBlock);
    // The cursor's rectangle at the end of the last line shows where its last character ends.
    const QRect last = memo->cursorRect(end);
    QVERIFY2(last.bottom() < memo->viewport()->height(), qPrintable(face));
    QVERIFY2(last.right() <= memo->viewport()->width(), qPrintable(face));
    QVERIFY2(!memo->horizontalScrollBar()->isVisible(), qPrintable(face));
    // Moving on shows the next sector from its first line.
    Form1().Button4->click();
    QCOMPARE(memo->verticalScrollBar()->value(), 0);
  }

  void drivePictures() {
    TMyDriveComboBox& box = *Form1().DriveComboBox1;
    QCOMPARE(box.TextCase(), TTextCase::tcUpperCase);
    // The network and RAM pictures are 16 × 11; the others 16 × 16.
    QCOMPARE(box.Picture(DrivePicture::kRemovable).size(), QSize(16, 16));
    QCOMPARE(box.Picture(DrivePicture::kFixed).size(), QSize(16, 16));
    QCOMPARE(box.Picture(DrivePicture::kNetwork).size(), QSize(16, 11));
    QCOMPARE(box.Picture(DrivePicture::kCdRom).size(), QSize(16, 16));
    QCOMPARE(box.Picture(DrivePicture::kRam).size(), QSize(16, 11));
    QVERIFY(box.ItemHeight() >= 16);
    // Entries are at least as tall as a picture and a line of the box's font.
    QVERIFY(box.ItemHeight() >= box.fontMetrics().height());
    // The owner's entries are drawn with their picture; a fake sysfs lists no volumes.
    DriveEntry entry;
    entry.kind = SourceKind::kPhysicalDrive;
    entry.text = "RM3 USB & CO STICK (.13GB)";
    entry.picture = DrivePicture::kRemovable;
    box.AddEntry(entry);
    QCOMPARE(box.itemText(box.count() - 1), QStringLiteral("RM3 USB & CO STICK (.13GB)"));
    // A canvas one entry high, white, so drawn pixels can be told from the background.
    QImage canvas(200, box.ItemHeight(), QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    box.DrawEntry(painter, canvas.rect(), box.count() - 1);
    painter.end();
    // The picture stands 2 pixels from the left, vertically centred; its corner colour is transparent.
    const int top = (canvas.height() - 16) / 2;
    // x 1 lies left of the picture, so it stays white; at x 2 the picture's corner is transparent,
    // so white too, and x 3 is drawn in black.
    QCOMPARE(canvas.pixelColor(1, top + 1).rgb(), QColor(Qt::white).rgb());
    QCOMPARE(canvas.pixelColor(2, top).rgb(), QColor(Qt::white).rgb());
    QCOMPARE(canvas.pixelColor(3, top + 1).rgb(), QColor(Qt::black).rgb());
  }
};

}  // namespace quorvex

// Makes the application object and runs every test slot of GuiTest in order; the moc output for
// its Q_OBJECT class is included after.
QTEST_MAIN(quorvex::GuiTest)
#include "gui_test.moc"
