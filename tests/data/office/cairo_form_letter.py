# A two-page Russian letter drawn with cairo (pycairo), whose texts stand in form XObjects: the
# title is drawn as a group, which cairo writes as a form, and the running header, made as a page
# of its own, is laid over both pages by qpdf as one form XObject they share. Run by
# make_office.sh with the body's and the header's output paths.
import sys
import cairo

W, H = 595, 842

def show(cr, x, y, text, size=12, bold=False, family="Liberation Serif"):
    cr.select_font_face(family, cairo.FONT_SLANT_NORMAL,
                        cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(size)
    cr.move_to(x, y)
    cr.show_text(text)

body = cairo.PDFSurface(sys.argv[1], W, H)
cr = cairo.Context(body)
# The title in a group of its own, as drawings with transparency are written.
cr.push_group()
show(cr, 150, 110, "О переносе сроков поставки", 14, True)
cr.pop_group_to_source()
cr.paint_with_alpha(0.9)
show(cr, 57, 150, "Уважаемые коллеги! Сроки поставки насосов переносятся на две недели.")
show(cr, 57, 170, "Подробности направим отдельным письмом.")
cr.show_page()
show(cr, 57, 150, "Прошу подтвердить получение письма.")
show(cr, 57, 170, "С уважением, отдел снабжения")
cr.show_page()
body.finish()

header = cairo.PDFSurface(sys.argv[2], W, H)
cr = cairo.Context(header)
show(cr, 57, 50, "ООО «Север» — график поставки", 10, family="Liberation Sans")
show(cr, 57, 800, "Письмо о сроках поставки", 9, family="Liberation Sans")
cr.show_page()
header.finish()
