// The window's command line: what main reads before the window exists (language, theme) and
// the actions it runs on the shown window, in their fixed order.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

class QApplication;
class QPalette;

namespace quorvel::desktop {

class MainWindow;

// What the scan of the window's arguments found.
struct CommandLine {
  QString path;                     // the first bare word
  QHash<QString, QString> values;   // value options that had a value, last one wins
  QSet<QString> flags;
  int layoutMode = 0;               // written by the layout flags, the last given wins; 0 none
  std::optional<QStringList> split; // the one option of three values: --split first last out

  QString value(const char* option) const { return values.value(QString::fromLatin1(option)); }
  bool has(const char* option) const { return values.contains(QString::fromLatin1(option)); }
  bool flag(const char* option) const { return flags.contains(QString::fromLatin1(option)); }
};

// `args` are the arguments after the program name; what each option takes comes from
// commandLineOptions() (CommandLineOptions.h).
CommandLine scanCommandLine(const QStringList& args);

// A number option's value in base 10; anything that is not an int reads as 0.
int commandLineInt(const QString& text);

// 1 (English) when the last "--lang" that has a value, else the setting, is "en" in any case.
int languageFromArguments(const QString& setting, const QStringList& args);

// Registers the compiled-in style sheet and icons; safe to call more than once.
void loadCompiledResources();

// The dark theme's sheet unless the theme is exactly "light"; empty when none applies.
QString styleSheetForTheme(const QString& theme);
// The dark theme's shared colours, as a palette: every widget takes them without a sheet's rule.
QPalette darkPalette(const QPalette& base);
// The Fusion style and, unless `theme` is "light", the dark palette and font size with the dark
// style over Fusion, which hands the sheet to the windows and pages it does not draw itself.
void applyTheme(QApplication& app, const QString& theme);

// Reads the font configuration (its files and the font caches, what the toolkit's first text
// measurement waits for) on a thread of its own from construction, while the application
// connects to the display; `join` waits for it, before the first window is built.
class FontConfigWarmup {
 public:
  FontConfigWarmup();
  ~FontConfigWarmup();
  void join();

 private:
  std::thread thread;
};

struct CommandLineAction {
  QString call;  // what it does, for inspection; never holds a secret
  std::function<void(MainWindow&)> run;
};

// The actions the command line asks for, in the fixed order (not the order of the options); an
// action missing a required option is left out.
std::vector<CommandLineAction> planCommandLine(const CommandLine& cl);

// Scans `args` and runs the planned actions one after another on the window.
void runCommandLine(MainWindow& window, const QStringList& args);

// Runs the leading actions that decide what the window's first frame shows (the edition, the
// password, the document) and gives the others, to run once the window is on screen.
std::vector<CommandLineAction> runFirstFrameActions(MainWindow& window, const QStringList& args);

}  // namespace quorvel::desktop
