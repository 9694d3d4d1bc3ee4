#pragma once
// Qt's own texts (the standard buttons OK/Yes/No/Cancel, the file and folder dialogs) in the
// window's language: the Chinese variants load Qt's translation of qtbase at start-up.

#include <QString>

#include "text/ui_text.h"

class QTranslator;

namespace quorvex {

/// Base name of Qt's translation for variant: "qtbase_zh_CN", "qtbase_zh_TW"; empty for
/// English, whose texts are Qt's own.
QString QtTranslationName(TextVariant variant);

/// Qt's translations folder (QLibraryInfo's TranslationsPath); on Debian 12 the files come
/// with the package qt6-translations-l10n.
QString QtTranslationsFolder();

/// Loads Qt's translation for variant from folder and installs it in the application, which
/// owns it. Returns it, or nullptr for English or when the file is missing or unreadable
/// (Qt's texts then stay English, and the program runs on).
QTranslator* InstallQtTranslations(TextVariant variant, const QString& folder = QtTranslationsFolder());

}  // namespace quorvex
