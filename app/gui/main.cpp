// quorvex-gui: the windows over the rescue engine.

#include <QApplication>
#include <csignal>
#include <unistd.h>

#include "app/gui/main_window.h"
#include "app/gui/qt_translations.h"
#include "text/ui_text.h"
#include "engine/output_file.h"

namespace {

/// Ended from outside (logout, kill): the unfinished output file goes first, so nothing
/// partial is left under an archive's or an image's name.
extern "C" void OnTerminate(int) {
  quorvex::RemovePendingOutputs();
  _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  // The text variant follows the locale, as the command line's does.
  quorvex::SelectUiText(quorvex::VariantForCodePage(quorvex::OemCodePageFromLocale()));
  std::signal(SIGTERM, OnTerminate);
  std::signal(SIGHUP, OnTerminate);
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvex-gui"));
  QApplication::setApplicationVersion(QStringLiteral(QUORVEX_VERSION));
  // Qt's own buttons and dialogs in the window's language (nothing to load for English).
  quorvex::InstallQtTranslations(quorvex::CurrentUiVariant());
  quorvex::QuorvexWindows windows;
  windows.Form1->show();
  return QApplication::exec();
}
