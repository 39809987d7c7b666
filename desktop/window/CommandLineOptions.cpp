#include "desktop/window/CommandLineOptions.h"

#include <QHash>

#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "desktop/batch/batch.h"
#include "desktop/window/MainWindow.h"
#include "desktop/window/MainWindowCommandLine.h"

namespace quorvel::desktop {

namespace {

// A secret as given; "-" is read from standard input only when its action runs, so that the
// secrets are read in the order of the actions and never show in a call's text.
struct HeldSecret {
  QString given;
};

QString secretValue(const QString& value) {
  if (value != QLatin1String("-")) return value;
  return QString::fromStdString(stdin_secret_line());
}

// One argument of a window call.
using Arg = std::variant<QString, int, double, bool, HeldSecret>;
using Args = std::vector<Arg>;

// The values of one action's options, in the order its row lists them.
class Given {
 public:
  Given(const CommandLine& cl, const std::vector<CommandLineOption>& options) : cl_(cl), options_(options) {}

  QString text(size_t i) const { return cl_.value(options_[i].name); }
  int number(size_t i) const { return cl_.has(options_[i].name) ? commandLineInt(text(i)) : options_[i].number; }
  bool flag(size_t i) const { return cl_.flag(options_[i].name); }
  const std::optional<QStringList>& triple() const { return cl_.split; }
  const QString& path() const { return cl_.path; }
  int layoutMode() const { return cl_.layoutMode; }

  bool complete() const {
    for (size_t i = 0; i < options_.size(); ++i) {
      if (!options_[i].required) continue;
      switch (options_[i].kind) {
        case OptionKind::Flag:
        case OptionKind::Layout:
          if (!flag(i)) return false;
          break;
        case OptionKind::Text:
        case OptionKind::Secret:
          if (text(i).isEmpty()) return false;
          break;
        case OptionKind::Number:
          if (number(i) == 0) return false;
          break;
        case OptionKind::Triple:
          if (!triple()) return false;
          break;
      }
    }
    return true;
  }

  // The options' values as the call's arguments, in row order; flags carry none.
  Args values() const {
    Args args;
    for (size_t i = 0; i < options_.size(); ++i) {
      switch (options_[i].kind) {
        case OptionKind::Text: args.emplace_back(text(i)); break;
        case OptionKind::Secret: args.emplace_back(HeldSecret{text(i)}); break;
        case OptionKind::Number: args.emplace_back(number(i)); break;
        default: break;
      }
    }
    return args;
  }

 private:
  const CommandLine& cl_;
  const std::vector<CommandLineOption>& options_;
};

std::optional<QString> shown(const Arg& a) {
  if (const auto* s = std::get_if<QString>(&a)) return *s;
  if (const auto* n = std::get_if<int>(&a)) return QString::number(*n);
  if (const auto* d = std::get_if<double>(&a)) return QStringLiteral("%1").arg(*d);
  if (const auto* b = std::get_if<bool>(&a)) return *b ? QStringLiteral("true") : QStringLiteral("false");
  return std::nullopt;
}

// "name(a, b)" without the secrets; a call that takes nothing but a secret shows only its name,
// so that nothing hints at what was passed.
QString callText(const char* name, const Args& args) {
  QStringList visible;
  for (const Arg& a : args)
    if (const auto s = shown(a)) visible << *s;
  const QString n = QString::fromLatin1(name);
  if (!args.empty() && visible.isEmpty()) return n;
  return n + QLatin1Char('(') + visible.join(QStringLiteral(", ")) + QLatin1Char(')');
}

template <typename T>
bool fits(const Arg& a) {
  if constexpr (std::is_same_v<T, QString>) return std::holds_alternative<QString>(a) || std::holds_alternative<HeldSecret>(a);
  else return std::holds_alternative<T>(a);
}

template <typename T>
T take(const Arg& a) {
  if constexpr (std::is_same_v<T, QString>)
    if (const auto* s = std::get_if<HeldSecret>(&a)) return secretValue(s->given);
  return std::get<T>(a);
}

template <typename R, typename... P>
CommandLineAction bindSlot(const char* name, R (MainWindow::*slot)(P...), const Args& args) {
  using Seq = std::index_sequence_for<P...>;
  const bool fit = args.size() == sizeof...(P) && [&]<size_t... I>(std::index_sequence<I...>) {
    return (fits<std::decay_t<P>>(args[I]) && ...);
  }(Seq{});
  // A mistake in the table below, caught the first time its row plans.
  if (!fit) qFatal("The command line's arguments for %s do not fit the slot", name);
  return {callText(name, args), [slot, args](MainWindow& w) {
            [&]<size_t... I>(std::index_sequence<I...>) {
              // Braces read the arguments, and so the secrets, from left to right.
              std::tuple<std::decay_t<P>...> values{take<std::decay_t<P>>(args[I])...};
              std::apply([&](const auto&... v) { (w.*slot)(v...); }, values);
            }(Seq{});
          }};
}

using ArgsFrom = std::optional<Args> (*)(const Given&);
using Make = std::function<std::optional<CommandLineAction>(const Given&)>;

std::optional<Args> optionValues(const Given& g) { return g.values(); }

template <typename Slot>
Make call(const char* name, Slot slot, ArgsFrom from = optionValues) {
  return [name, slot, from](const Given& g) -> std::optional<CommandLineAction> {
    const std::optional<Args> args = from(g);
    if (!args) return std::nullopt;
    return bindSlot(name, slot, *args);
  };
}

// The call's text is the slot's own name.
#define WINDOW_CALL(slot, ...) call(#slot, &MainWindow::slot __VA_OPT__(, ) __VA_ARGS__)

constexpr auto Flag = OptionKind::Flag;
constexpr auto Layout = OptionKind::Layout;
constexpr auto Text = OptionKind::Text;
constexpr auto Secret = OptionKind::Secret;
constexpr auto Number = OptionKind::Number;
constexpr auto Triple = OptionKind::Triple;
constexpr bool Optional = false;

// One action: the options it reads (its own first, then its companions) and what it calls.
struct Row {
  std::vector<CommandLineOption> options;
  Make make;  // none: the option is read elsewhere and only kept from becoming the path
};

// The actions in the order they run, which is not the order of the options on the command line.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {{{kLanguageOption, Text}}, nullptr},
      {{{"--mvp", Flag}}, WINDOW_CALL(setMvpMode, [](const Given&) -> std::optional<Args> { return Args{true}; })},
      {{{"--password", Secret}}, WINDOW_CALL(setOpenPassword)},
      // The document path is the first bare word, no option; it gives the later rows their document.
      {{},
       WINDOW_CALL(openFile, [](const Given& g) -> std::optional<Args> {
         if (g.path().isEmpty()) return std::nullopt;
         return Args{g.path()};
       })},
      {{{"--clear-annot", Flag}}, WINDOW_CALL(clearCurrentAnnotations)},
      {{{"--demo-annot", Flag}}, WINDOW_CALL(demoAnnotate)},
      {{{"--two", Layout, Optional, 1}, {"--book", Layout, Optional, 2}},
       WINDOW_CALL(setLayoutMode, [](const Given& g) -> std::optional<Args> {
         if (g.layoutMode() == 0) return std::nullopt;
         return Args{g.layoutMode()};
       })},
      {{{"--rotate", Number}}, WINDOW_CALL(rotateView)},
      {{{"--rotate-page", Number}}, WINDOW_CALL(rotatePageAt)},
      {{{"--delete-page", Number}}, WINDOW_CALL(deletePageAt)},
      {{{"--insert-page", Number}},
       WINDOW_CALL(insertBlankPageAt, [](const Given& g) -> std::optional<Args> {
         if (g.number(0) <= 0) return std::nullopt;
         return Args{g.number(0)};
       })},
      {{{"--add-text", Text}},
       WINDOW_CALL(insertTextAt, [](const Given& g) -> std::optional<Args> {
         // x,y,text: the text is everything after the second comma, commas included.
         const QString v = g.text(0);
         const qsizetype first = v.indexOf(QLatin1Char(','));
         const qsizetype second = first >= 1 ? v.indexOf(QLatin1Char(','), first + 1) : -1;
         if (second < 0) return std::nullopt;
         return Args{v.left(first).toDouble(), v.mid(first + 1, second - first - 1).toDouble(), v.mid(second + 1)};
       })},
      {{{"--delete-image", Text}},
       WINDOW_CALL(deleteImageAt, [](const Given& g) -> std::optional<Args> {
         const QStringList parts = g.text(0).split(QLatin1Char(','));
         if (parts.size() != 2) return std::nullopt;
         return Args{commandLineInt(parts[0]), commandLineInt(parts[1])};
       })},
      {{{"--crop", Text}},
       WINDOW_CALL(cropAllPages, [](const Given& g) -> std::optional<Args> {
         const QStringList parts = g.text(0).split(QLatin1Char(','));
         if (parts.size() != 4) return std::nullopt;
         return Args{parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble()};
       })},
      {{{"--merge", Text}}, WINDOW_CALL(mergeWith)},
      {{{"--split", Triple}},
       WINDOW_CALL(saveRangeTo, [](const Given& g) -> std::optional<Args> {
         // first last out: pages first to last, one-based on the command line.
         const QStringList& v = *g.triple();
         if (v[2].isEmpty()) return std::nullopt;
         return Args{v[2], commandLineInt(v[0]) - 1, commandLineInt(v[1]) - 1};
       })},
      {{{"--fill-form", Flag}}, WINDOW_CALL(fillFormDemo)},
      {{{"--select-demo", Flag}}, WINDOW_CALL(selectDemo)},
      {{{"--ask", Text}}, WINDOW_CALL(askAi)},
      {{{"--semantic", Text}}, WINDOW_CALL(semanticSearch)},
      {{{"--request", Text}}, WINDOW_CALL(openMyRequestsForId)},
      {{{"--extract-csv", Text}}, WINDOW_CALL(extractToCsv)},
      {{{"--extract", Flag}}, WINDOW_CALL(extractData)},
      {{{"--redact-pii", Text}}, WINDOW_CALL(redactPiiTo)},
      {{{"--compare", Text}, {"--compare-out", Text, Optional}, {"--compare-ai", Flag, Optional}},
       [](const Given& g) -> std::optional<CommandLineAction> {
         // The summary only follows a compare that reached the diff, never an older one.
         const QString other = g.text(0), out = g.text(1);
         const bool ai = g.flag(2);
         const QString summary = ai ? QStringLiteral(" + summarizeLastDiff()") : QString();
         if (!out.isEmpty())
           return CommandLineAction{QStringLiteral("compareToHtml(%1, %2)%3").arg(other, out, summary),
                                    [other, out, ai](MainWindow& w) {
                                      if (w.compareToHtml(other, out) && ai) w.summarizeLastDiff();
                                    }};
         return CommandLineAction{QStringLiteral("compareWith(%1)%2").arg(other, summary),
                                  [other, ai](MainWindow& w) {
                                    if (w.compareWith(other) && ai) w.summarizeLastDiff();
                                  }};
       }},
      {{{"--export-text", Text}}, WINDOW_CALL(exportTextTo)},
      {{{"--export-html", Text}},
       WINDOW_CALL(exportHtmlTo, [](const Given& g) -> std::optional<Args> { return Args{g.text(0), false}; })},
      // Word-compatible HTML.
      {{{"--export-doc", Text}},
       WINDOW_CALL(exportHtmlTo, [](const Given& g) -> std::optional<Args> { return Args{g.text(0), true}; })},
      {{{"--export-docx", Text}}, WINDOW_CALL(exportDocxTo)},
      {{{"--encrypt", Text}, {"--encrypt-pw", Secret}}, WINDOW_CALL(protectPdfTo)},
      {{{"--ocr-layer", Text}}, WINDOW_CALL(ocrSearchableTo)},
      {{{"--agent-report", Text}}, WINDOW_CALL(agentReportTo)},
      {{{"--translate", Text}, {"--translate-out", Text, Optional}}, WINDOW_CALL(translateDocument)},
      // Without --sign-page the first page; the worker takes a number past the end as the first too.
      {{{"--sign-image", Text}, {"--sign-out", Text}, {"--sign-page", Number, Optional, 1}},
       WINDOW_CALL(signWithImageTo, [](const Given& g) -> std::optional<Args> {
         return Args{g.text(0), g.text(1), g.number(2) - 1};
       })},
      {{{"--sign-cert", Text}, {"--sign-cert-pw", Secret, Optional}, {"--sign-cert-out", Text}},
       WINDOW_CALL(signWithCertTo)},
      {{{"--replace-text", Text}, {"--replace-with", Text, Optional}, {"--replace-out", Text}},
       WINDOW_CALL(replaceTextTo)},
      {{{"--sanitize-out", Text}}, WINDOW_CALL(sanitizePdfTo)},
      {{{"--watermark", Text}, {"--watermark-out", Text}}, WINDOW_CALL(watermarkTo)},
      {{{"--page-numbers-out", Text}}, WINDOW_CALL(pageNumbersTo)},
      // Always six digits.
      {{{"--bates-out", Text}, {"--bates", Text, Optional}, {"--bates-start", Number, Optional, 1}},
       WINDOW_CALL(batesStampTo, [](const Given& g) -> std::optional<Args> {
         return Args{g.text(1), g.number(2), 6, g.text(0)};
       })},
      {{{"--split-bookmarks", Text}}, WINDOW_CALL(splitByBookmarksTo)},
      {{{"--nup", Text}, {"--nup-out", Text}},
       WINDOW_CALL(nUpTo, [](const Given& g) -> std::optional<Args> {
         // AxB with a lower-case x; an empty side reads as 0, which the worker refuses.
         const QStringList parts = g.text(0).split(QLatin1Char('x'));
         if (parts.size() != 2) return std::nullopt;
         return Args{commandLineInt(parts[0]), commandLineInt(parts[1]), g.text(1)};
       })},
      {{{"--ocr", Flag}}, WINDOW_CALL(ocrCurrentPage)},
      {{{"--fullscreen", Flag}}, WINDOW_CALL(toggleFullScreen)},
      {{{"--save", Text}}, WINDOW_CALL(saveDocumentTo)},
      {{{"--print", Text}}, WINDOW_CALL(printToFile)},
      {{{"--export", Text}}, WINDOW_CALL(exportPageTo)},
      {{{"--find", Text}}, WINDOW_CALL(findText)},
  };
  return table;
}

const QHash<QString, CommandLineOption>& optionsByName() {
  static const QHash<QString, CommandLineOption> byName = [] {
    QHash<QString, CommandLineOption> h;
    for (const CommandLineOption& o : commandLineOptions()) h.insert(QString::fromLatin1(o.name), o);
    return h;
  }();
  return byName;
}

}  // namespace

std::vector<CommandLineOption> commandLineOptions() {
  std::vector<CommandLineOption> all;
  for (const Row& row : rows()) all.insert(all.end(), row.options.begin(), row.options.end());
  return all;
}

CommandLine scanCommandLine(const QStringList& args) {
  CommandLine cl;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const auto option = optionsByName().constFind(a);
    if (option == optionsByName().constEnd()) {
      if (!a.startsWith(QLatin1String("--")) && cl.path.isEmpty()) cl.path = a;
      continue;
    }
    switch (option->kind) {
      case OptionKind::Flag:
        cl.flags.insert(a);
        break;
      case OptionKind::Layout:
        cl.flags.insert(a);
        cl.layoutMode = option->number;
        break;
      case OptionKind::Text:
      case OptionKind::Secret:
      case OptionKind::Number:
        // An option with no value after it is passed over.
        if (i + 1 < args.size()) cl.values.insert(a, args[++i]);
        break;
      case OptionKind::Triple:
        if (i + 3 < args.size()) {
          cl.split = QStringList{args[i + 1], args[i + 2], args[i + 3]};
          i += 3;
        }
        break;
    }
  }
  return cl;
}

std::vector<CommandLineAction> planCommandLine(const CommandLine& cl) {
  std::vector<CommandLineAction> plan;
  for (const Row& row : rows()) {
    if (!row.make) continue;
    const Given given(cl, row.options);
    if (!given.complete()) continue;
    if (std::optional<CommandLineAction> action = row.make(given)) plan.push_back(std::move(*action));
  }
  return plan;
}

}  // namespace quorvel::desktop
