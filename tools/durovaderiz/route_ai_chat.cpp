// The assistant without a language model: the answer is made of the context's sentences that
// share the most words with the question, in any of their forms, so it is offline and the same
// for the same input. The sentences found come back as passages with their pages.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

#include "routes.h"

namespace durovaderiz {

namespace {

constexpr int kMaxSentences = 2;
constexpr size_t kMaxPassages = 5;

QStringList wordsOf(const QString& text) {
  QStringList words;
  static const QRegularExpression word(QStringLiteral("[\\w]{3,}"),
                                       QRegularExpression::UseUnicodePropertiesOption);
  for (auto it = word.globalMatch(text.toLower()); it.hasNext();) words << it.next().captured();
  words.removeDuplicates();
  return words;
}

// Words that every question holds and that say nothing of what it asks.
bool isFiller(const QString& w) {
  static const QSet<QString> filler = {
      QStringLiteral("что"),   QStringLiteral("чём"),   QStringLiteral("кто"),   QStringLiteral("как"),
      QStringLiteral("какой"), QStringLiteral("какая"), QStringLiteral("какие"), QStringLiteral("это"),
      QStringLiteral("этот"),  QStringLiteral("для"),   QStringLiteral("или"),   QStringLiteral("все"),
      QStringLiteral("the"),   QStringLiteral("and"),   QStringLiteral("what"),  QStringLiteral("this")};
  return filler.contains(w);
}

// The same word in another form: Russian changes its endings ("сумма", "сумму"), so words
// longer than three letters match when they differ only in their last two.
bool sameWord(const QString& a, const QString& b) {
  const qsizetype shorter = std::min(a.size(), b.size());
  if (shorter <= 3) return a == b;
  qsizetype common = 0;
  while (common < shorter && a[common] == b[common]) ++common;
  return common >= std::max<qsizetype>(3, shorter - 2);
}

int sharedWords(const QStringList& asked, const QStringList& words) {
  int n = 0;
  for (const QString& q : asked)
    if (std::any_of(words.begin(), words.end(), [&](const QString& w) { return sameWord(q, w); })) ++n;
  return n;
}

struct Sentence {
  QString text;
  int page = 0;  // from the "[стр. N]" block it stands in, 0 outside one
  int score = 0;
};

std::vector<Sentence> sentencesOf(const QString& context) {
  static const QRegularExpression header(QStringLiteral("^\\[стр\\. (\\d+)\\]$"));
  static const QRegularExpression end(QStringLiteral("(?<=[.!?…])\\s+"));
  std::vector<Sentence> out;
  int page = 0;
  for (const QString& rawLine : context.split(QLatin1Char('\n'))) {
    const QString line = rawLine.trimmed();
    if (const auto m = header.match(line); m.hasMatch()) {
      page = m.captured(1).toInt();
      continue;
    }
    for (const QString& s : line.split(end, Qt::SkipEmptyParts))
      if (!s.trimmed().isEmpty()) out.push_back({s.trimmed(), page, 0});
  }
  return out;
}

}  // namespace

Response handle_ai_chat(const Request& req) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject())
    return text_reply(400, "the body must be a JSON object");
  const QJsonObject in = doc.object();
  QString question;
  for (const QJsonValue& m : in[QStringLiteral("messages")].toArray())
    if (m[QStringLiteral("role")].toString() == QLatin1String("user"))
      question = m[QStringLiteral("content")].toString();
  const bool cite = in[QStringLiteral("cite_sources")].toBool();

  std::vector<Sentence> sentences = sentencesOf(in[QStringLiteral("context")].toString());
  QStringList asked = wordsOf(question);
  asked.removeIf(isFiller);
  for (Sentence& s : sentences) s.score = sharedWords(asked, wordsOf(s.text));

  std::vector<size_t> best;
  for (size_t i = 0; i < sentences.size(); ++i)
    if (sentences[i].score > 0) best.push_back(i);
  // Highest score first; a tie goes to the earlier sentence.
  std::stable_sort(best.begin(), best.end(),
                   [&](size_t a, size_t b) { return sentences[a].score > sentences[b].score; });
  // The passages the word match found, best first, for the reader to judge the answer by.
  QJsonArray passages;
  for (size_t k = 0; k < best.size() && k < kMaxPassages; ++k)
    passages.append(QJsonObject{{QStringLiteral("page"), sentences[best[k]].page},
                                {QStringLiteral("text"), sentences[best[k]].text}});
  if (best.size() > kMaxSentences) best.resize(kMaxSentences);
  std::sort(best.begin(), best.end());

  QStringList parts;
  for (size_t i : best) {
    QString s = sentences[i].text;
    if (cite && sentences[i].page > 0) s += QStringLiteral(" [стр. %1]").arg(sentences[i].page);
    parts << s;
  }
  QString answer;
  if (sentences.empty())
    answer = QStringLiteral("В документе нет текста, по которому можно ответить.");
  else if (parts.isEmpty())
    answer = QStringLiteral("В документе не нашлось ничего по этому вопросу.");
  else
    answer = parts.join(QLatin1Char(' '));
  return json_reply(200, {{QStringLiteral("answer"), answer},
                          {QStringLiteral("mode"), QStringLiteral("offline")},
                          {QStringLiteral("passages"), passages}});
}

}  // namespace durovaderiz
