// A Russian purchase order written with Qt's QPdfWriter: a QTextDocument (bold heading, justified
// paragraph, table) between a header and a footer that a painter draws. Built and run by
// make_office.sh with the output path.
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QPdfWriter pdf(QString::fromLocal8Bit(argv[1]));
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setResolution(72);
  pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
  QPainter p(&pdf);
  const QRect page = pdf.pageLayout().paintRectPixels(72);
  QFont small("Liberation Sans", 9);
  p.setFont(small);
  p.drawText(0, 12, QStringLiteral("Заказ на поставку № 7 — ООО «Север»"));
  p.drawText(0, page.height() - 4, QStringLiteral("Условия поставки согласованы сторонами"));
  QTextDocument doc;
  doc.setDefaultFont(QFont("Liberation Sans", 11));
  doc.setTextWidth(page.width());
  doc.setHtml(QStringLiteral(
      "<h2 align=center>Заказ на поставку оборудования</h2>"
      "<p align=justify>Прошу поставить указанное ниже оборудование в сроки, предусмотренные договором поставки. "
      "Оплата будет произведена после получения товара и подписания товарной накладной; доставка до склада "
      "покупателя выполняется силами поставщика.</p>"
      "<table border=1 cellspacing=0 cellpadding=3 width=100%>"
      "<tr><td>Наименование</td><td>Количество</td><td>Срок поставки</td></tr>"
      "<tr><td>Насос центробежный</td><td>4</td><td>март</td></tr></table>"));
  p.translate(0, 30);
  doc.drawContents(&p);
  return 0;
}
