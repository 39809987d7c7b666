// The stand-in's offline assistant: answers come from the context's sentences alone.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "routes.h"

namespace durovaderiz {
namespace {

// Runs the request through dispatch() in-process rather than over a socket, checks the status, and
// parses the body; a body that is not a JSON object yields an empty QJsonObject, so later lookups
// read as empty strings.
QJsonObject answerOf(const std::string& body, int expectStatus = 200) {
  Request req;
  req.method = "POST";
  req.path = "/ai/chat";
  req.body = body;
  const Response r = dispatch(req);
  EXPECT_EQ(r.status, expectStatus) << r.body;
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

// Builds one user message plus the context; provider "stub" with an empty key, URL and model is
// what sends the route to its offline answer.
std::string chat(const QString& question, const QString& context, bool cite = true) {
  QJsonObject o{{"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", question}}}},
                {"cite_sources", cite}, {"context", context}, {"provider", "stub"}, {"api_key", ""},
                {"base_url", ""}, {"model", ""}};
  return QJsonDocument(o).toJson().toStdString();
}

TEST(AiChat, AnswersFromTheSentencesSharingTheMostWordsWithTheQuestion) {
  const QString context = QStringLiteral(
      "[стр. 1]\nДоговор поставки заключён в Москве. Погода была хорошей.\n"
      "[стр. 2]\nСумма договора поставки составляет 100 рублей. Срок оплаты десять дней.");
  struct Case {
    QString question;
    QString answer;
  };
  // In the first case, "Сумма договора поставки…" shares сумма, договора and поставки with the
  // question, and "Договор поставки…" is also kept; they come back in context order, each tagged
  // with its page marker. "Погода была хорошей." shares nothing and is left out.
  const Case cases[] = {
      {QStringLiteral("Какая сумма договора поставки?"),
       QStringLiteral("Договор поставки заключён в Москве. [стр. 1] Сумма договора поставки составляет 100 "
                      "рублей. [стр. 2]")},
      {QStringLiteral("Какой срок оплаты?"), QStringLiteral("Срок оплаты десять дней. [стр. 2]")},
      {QStringLiteral("Кто подписал?"), QStringLiteral("В документе не нашлось ничего по этому вопросу.")},
  };
  for (const Case& c : cases) {
    const QJsonObject a = answerOf(chat(c.question, context));
    EXPECT_EQ(a["answer"].toString(), c.answer) << c.question.toStdString();
    EXPECT_EQ(a["mode"].toString(), "offline");
    // The same input gives the same answer.
    EXPECT_EQ(answerOf(chat(c.question, context)), a);
  }
  // With cite_sources false, the same sentence comes back without its "[стр. N]" tag.
  EXPECT_EQ(answerOf(chat(QStringLiteral("Какой срок оплаты?"), context, false))["answer"].toString(),
            QStringLiteral("Срок оплаты десять дней."));
}

// The quick actions ask in other forms of the words the contract uses; the sentences found come
// back as passages with their pages, best first.
TEST(AiChat, WordFormsMatchAndThePassagesComeBack) {
  const QString context = QStringLiteral(
      "[стр. 1]\nДОГОВОР ПОСТАВКИ № 17/2026. Дата заключения 3 марта 2026 г. Стороны: ООО «Ромашка» и ИП Петров.\n"
      "[стр. 2]\nОбщая сумма по договору 250 000 рублей. За просрочку поставки начисляется штраф 0,1 %.");
  const QJsonObject a =
      answerOf(chat(QStringLiteral("Извлеки реквизиты: номер, дату, сумму, стороны/контрагентов."), context));
  EXPECT_EQ(a["answer"].toString(),
            QStringLiteral("Дата заключения 3 марта 2026 г. [стр. 1] Стороны: ООО «Ромашка» и ИП Петров. [стр. 1]"));
  // Passages hold more than the answer: here three sentences, the third being the page-2 sum,
  // while the answer keeps only the two from page 1.
  const QJsonArray passages = a["passages"].toArray();
  ASSERT_EQ(passages.size(), 3);
  EXPECT_EQ(passages[2].toObject()["page"].toInt(), 2);
  EXPECT_EQ(passages[2].toObject()["text"].toString(), QStringLiteral("Общая сумма по договору 250 000 рублей."));
  EXPECT_EQ(answerOf(chat(QStringLiteral("Найди риски, штрафы и спорные пункты."), context))["answer"].toString(),
            QStringLiteral("За просрочку поставки начисляется штраф 0,1 %. [стр. 2]"));
  // A question matching no sentence gives an empty passage list as well as the fixed reply.
  EXPECT_TRUE(answerOf(chat(QStringLiteral("Кто подписал?"), context))["passages"].toArray().isEmpty());
}

TEST(AiChat, EmptyContextAndMalformedBodies) {
  // An empty context has its own reply, distinct from the one for a question that matches nothing.
  EXPECT_EQ(answerOf(chat(QStringLiteral("Что здесь?"), QString()))["answer"].toString(),
            QStringLiteral("В документе нет текста, по которому можно ответить."));
  answerOf("not json", 400);
  // Valid JSON that is not an object is refused just like unparseable text.
  answerOf("[1, 2]", 400);
}

}  // namespace
}  // namespace durovaderiz
