# A Russian letter drawn with cairo (pycairo): a bold heading, a justified paragraph laid out by
# hand, a small table and a header and footer. Run by make_office.sh with the output path.
import sys
import cairo

W, H = 595, 842
surface = cairo.PDFSurface(sys.argv[1], W, H)
cr = cairo.Context(surface)

def face(bold=False):
    cr.select_font_face("Liberation Serif", cairo.FONT_SLANT_NORMAL,
                        cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)

def show(x, y, text, size=12, bold=False):
    face(bold)
    cr.set_font_size(size)
    cr.move_to(x, y)
    cr.show_text(text)

def justified(x, y, width, text, size=12, leading=15):
    face()
    cr.set_font_size(size)
    words = text.split()
    lines, line = [], []
    for w in words:
        trial = " ".join(line + [w])
        if line and cr.text_extents(trial).x_advance > width:
            lines.append(line)
            line = [w]
        else:
            line.append(w)
    lines.append(line)
    for i, ws in enumerate(lines):
        if i == len(lines) - 1 or len(ws) == 1:
            show(x, y, " ".join(ws), size)
        else:
            total = sum(cr.text_extents(w).x_advance for w in ws)
            gap = (width - total) / (len(ws) - 1)
            at = x
            for w in ws:
                show(at, y, w, size)
                at += cr.text_extents(w).x_advance + gap
        y += leading
    return y

show(57, 50, "Письмо о переносе сроков поставки — ООО «Север»", 10)
show(170, 100, "О переносе сроков поставки", 14, True)
y = justified(57, 130, 481,
              "Уважаемые коллеги! Сообщаем, что в связи с задержкой на таможне сроки поставки насосов по "
              "договору № 17 переносятся на две недели. Мы приносим извинения за неудобства и готовы "
              "обсудить условия поставки на ближайшей встрече.")
y += 10
for row in (("Позиция", "Прежний срок", "Новый срок"), ("Насосы", "1 марта", "15 марта")):
    for i, cell in enumerate(row):
        show(62 + 160 * i, y + 14, cell)
        cr.rectangle(57 + 160 * i, y, 160, 20)
    y += 20
cr.set_line_width(0.5)
cr.stroke()
show(57, 800, "Условия поставки согласованы сторонами", 10)
surface.finish()
