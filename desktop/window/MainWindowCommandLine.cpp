#include "desktop/window/MainWindowCommandLine.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>

#include <fontconfig/fontconfig.h>

#include "desktop/window/CommandLineOptions.h"
#include "desktop/window/DarkStyle.h"
#include "desktop/window/MainWindow.h"
#include "desktop/window/OpenPrefetch.h"

// The resources sit in a static library: nothing would pull them into the program unless
// something refers to them.
static void registerQuorvelResources() { Q_INIT_RESOURCE(quorvel); }

namespace quorvel::desktop {

void loadCompiledResources() {
  static const bool done = (registerQuorvelResources(), true);
  (void)done;
}

int commandLineInt(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok, 10);
  return ok ? v : 0;
}

int languageFromArguments(const QString& setting, const QStringList& args) {
  QString lang = setting;
  // Values are not skipped: in "--lang --lang en" the last pair wins.
  for (int i = 0; i + 1 < args.size(); ++i)
    if (args[i] == QLatin1String(kLanguageOption)) lang = args[i + 1];
  return lang.toLower() == QLatin1String("en") ? 1 : 0;
}

QString styleSheetForTheme(const QString& theme) {
  if (theme == QLatin1String("light")) return {};
  loadCompiledResources();
  QFile f(QStringLiteral(":/style.qss"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

QPalette darkPalette(const QPalette& base) {
  QPalette p(base);
  const QColor background(0x16, 0x16, 0x1f), text(0xe6, 0xe7, 0xf0);
  // One colour for every state, as the sheet's rule for all widgets had it; the parts that dim
  // when disabled keep their own rules in the sheet.
  for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) p.setColor(QPalette::All, role, background);
  p.setColor(QPalette::All, QPalette::AlternateBase, QColor(0x1e, 0x1e, 0x2b));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
    p.setColor(QPalette::All, role, text);
  p.setColor(QPalette::All, QPalette::ToolTipBase, QColor(0x26, 0x26, 0x36));
  p.setColor(QPalette::All, QPalette::Highlight, QColor(0x7c, 0x5c, 0xff));
  p.setColor(QPalette::All, QPalette::HighlightedText, Qt::white);
  QColor placeholder = text;
  placeholder.setAlpha(128);
  p.setColor(QPalette::All, QPalette::PlaceholderText, placeholder);
  return p;
}

void applyTheme([[maybe_unused]] QApplication& app, const QString& theme) {
  const QString sheet = styleSheetForTheme(theme);
  if (sheet.isEmpty()) {
    QApplication::setStyle(new FusionStyle);
    return;
  }
  QApplication::setStyle(new DarkStyle(sheet));
  QApplication::setPalette(darkPalette(QApplication::style()->standardPalette()));
  QFont font = QApplication::font();
  font.setPixelSize(13);
  QApplication::setFont(font);
}

// Fontconfig loads its configuration once per process, whichever thread asks first.
FontConfigWarmup::FontConfigWarmup() : thread([] { FcInit(); }) {}

FontConfigWarmup::~FontConfigWarmup() { join(); }

void FontConfigWarmup::join() {
  if (thread.joinable()) thread.join();
}

void runCommandLine(MainWindow& window, const QStringList& args) {
  for (const CommandLineAction& a : planCommandLine(scanCommandLine(args))) a.run(window);
}

std::vector<CommandLineAction> runFirstFrameActions(MainWindow& window, const QStringList& args) {
  std::vector<CommandLineAction> plan = planCommandLine(scanCommandLine(args));
  // A document whose open asks a question (a finding, a password) opens in the shown window, so
  // that the question stands over it.
  OpenPrefetch* prefetch = OpenPrefetch::current();
  const QString path = scanCommandLine(args).path;
  const bool quietOpen = !path.isEmpty() && prefetch && prefetch->opensWithoutQuestion(path);
  auto firstFrame = [quietOpen](const CommandLineAction& a) {
    if (a.call.startsWith(QLatin1String("openFile("))) return quietOpen;
    return a.call.startsWith(QLatin1String("setMvpMode(")) || a.call.startsWith(QLatin1String("setOpenPassword"));
  };
  const auto rest = std::find_if_not(plan.begin(), plan.end(), firstFrame);
  for (auto it = plan.begin(); it != rest; ++it) it->run(window);
  return {rest, plan.end()};
}

}  // namespace quorvel::desktop
