/*
 * Loads Qt's own qtbase translation for a Chinese text variant from Qt's translations folder and
 * installs it in the running application; English gets none.
 */
#include "app/gui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace quorvex {

QString QtTranslationName(TextVariant variant) {
  switch (variant) {
    case TextVariant::kSimplifiedChinese:
      return QStringLiteral("qtbase_zh_CN");
    case TextVariant::kTraditionalChinese:
      return QStringLiteral("qtbase_zh_TW");
    case TextVariant::kEnglish:
      break;
  }
  return QString();
}

QString QtTranslationsFolder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QTranslator* InstallQtTranslations(TextVariant variant, const QString& folder) {
  const QString name = QtTranslationName(variant);
  QCoreApplication* app = QCoreApplication::instance();
  // With no running application there is nothing to install into and no parent to own the
  // translator.
  if (name.isEmpty() || app == nullptr) return nullptr;
  auto translator = std::make_unique<QTranslator>(app);
  // The unique_ptr deletes the translator if loading or installing fails; once installed, it is
  // released to its parent, the application.
  if (!translator->load(name, folder) || !QCoreApplication::installTranslator(translator.get())) return nullptr;
  return translator.release();
}

}  // namespace quorvex
