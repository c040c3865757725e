#!/usr/bin/env python3
"""Writes the Illustrator-shaped corpus: one-page PDF files whose page draws the art (the reference,
as Illustrator's own PDF page would) and whose page keeps the same art as Illustrator private data.
No program that writes the format installs here, so both halves are written by this script."""
import os
import sys
import zlib

OUT = os.path.dirname(os.path.abspath(__file__))
AFM = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm"


def widths():
    w = {}
    with open(AFM, encoding="latin-1") as f:
        for line in f:
            if line.startswith("C "):
                parts = dict(p.strip().split(" ", 1) for p in line.split(";") if p.strip())
                code = int(parts["C"])
                if 32 <= code < 127:
                    w[chr(code)] = int(parts["WX"])
    return w


W = widths()


def kerning():
    names = {}
    pairs = {}
    with open(AFM, encoding="latin-1") as f:
        for line in f:
            if line.startswith("C "):
                parts = dict(p.strip().split(" ", 1) for p in line.split(";") if p.strip())
                names[parts["N"]] = int(parts["C"])
            elif line.startswith("KPX "):
                _, a, b, v = line.split()
                pairs[(a, b)] = int(v)
    by_code = {chr(c): n for n, c in names.items() if 32 <= c < 127}
    return {(by_code[a], by_code[b]): v for (a, b) in [(x, y) for x in by_code for y in by_code]
            if (v := pairs.get((by_code[a], by_code[b])))}


KERN = kerning()


# Illustrator sets its type with the font's kerning: a PostScript xshow of the kerned advances.
def kerned_show(s, size):
    adv = [(W[a] + KERN.get((a, b), 0)) * size / 1000.0 for a, b in zip(s, s[1:] + " ")]
    return "(%s) [%s] xshow" % (s, " ".join("%g" % a for a in adv))


def text_width(s, size):
    return sum(W[c] for c in s) * size / 1000.0


def pdf_string(s):
    return "(" + s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


# ---------------------------------------------------------------------------------------------------
# The PDF: a page that draws `content` with `xobjects` and the Helvetica font, keeping `private`
# as its Illustrator private data (Flate-compressed pieces, as Illustrator writes them).
def write_pdf(name, width, height, content, private, xobjects=(), pieces=1):
    objs = []

    def add(body):
        objs.append(body)
        return len(objs)

    def stream(dict_body, data, compress=True):
        if compress:
            data = zlib.compress(data, 9)
            dict_body += " /Filter /FlateDecode"
        return ("<< " + dict_body + " /Length %d >>\nstream\n" % len(data)).encode() + data + b"\nendstream"

    catalog = add(b"")
    pages = add(b"")
    page = add(b"")
    contents = add(stream("", content.encode("latin-1")))
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    xo = []
    for key, (w, h, space, data) in xobjects:
        xo.append((key, add(stream("/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /%s "
                                   "/BitsPerComponent 8" % (w, h, space), data))))
    size = (len(private) + pieces - 1) // pieces
    refs = []
    for i in range(pieces):
        refs.append(add(stream("", private[i * size:(i + 1) * size])))
    priv = " ".join("/AIPrivateData%d %d 0 R" % (i + 1, r) for i, r in enumerate(refs))
    objs[catalog - 1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[pages - 1] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    xres = " ".join("/%s %d 0 R" % (k, r) for k, r in xo)
    objs[page - 1] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %g %g] /Contents %d 0 R "
                      "/Resources << /Font << /F1 %d 0 R >> /XObject << %s >> >> "
                      "/PieceInfo << /Illustrator << /LastModified (D:20260101000000Z) /Private << "
                      "/ContainerVersion 12 /CreatorVersion 17 /RoundtripVersion 17 %s /NumBlock %d >> >> >> >>"
                      % (width, height, contents, font, xres, priv, pieces)).encode()
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(pdf_file(b"%PDF-1.6\n%\xe2\xe3\xcf\xd3\n", objs))


# The objects (numbered from 1, the first the catalog) after the header, with their table.
def pdf_file(header, objs):
    out = bytearray(header)
    offsets = []
    for i, body in enumerate(objs):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out)


# The private data: the header Illustrator writes, then the art. `compressed` writes the art the way
# newer versions do, as zlib data after "%AI12_CompressedData".
def private_data(width, height, art, text_document="", top=None, compressed=False):
    top = height if top is None else top
    bottom = top - height
    head = ("%%!PS-Adobe-3.0 \n%%%%Creator: Adobe Illustrator(R) 17.0\n%%%%AI8_CreatorVersion: 17.0.0\n"
            "%%%%For: (corpus) ()\n%%%%Title: (corpus.ai)\n"
            "%%%%BoundingBox: 0 %d %d %d\n%%%%HiResBoundingBox: 0 %g %g %g\n"
            "%%AI3_Cropmarks: 0 %g %g %g\n%%AI3_TemplateBox: %g %g %g %g\n%%AI5_ArtSize: 14400 14400\n"
            "%%AI9_ColorModel: 2\n%%%%EndComments\n%%%%BeginProlog\n%%%%EndProlog\n%%%%BeginSetup\n%%%%EndSetup\n"
            % (bottom, width, top, bottom, width, top, bottom, width, top,
               width / 2, bottom + height / 2, width / 2, bottom + height / 2))
    body = text_document + "%AI5_BeginLayer\n1 1 1 1 0 0 1 0 79 128 255 0 50 Lb\n(Layer 1) Ln\n" + art + \
        "LB\n%AI5_EndLayer--\n%%PageTrailer\n%%Trailer\n%%EOF\n"
    if compressed:
        return head.encode("latin-1") + b"%AI12_CompressedData" + zlib.compress(body.encode("latin-1"), 9)
    return (head + body).encode("latin-1")


# ---------------------------------------------------------------------------------------------------
# Rasters placed by their matrices: an RGB picture whose rows run from red to blue (a flip shows),
# a scaled grey one, and a frame around the first.
def rasters():
    w, h = 40, 60
    rgb = bytearray()
    for y in range(h):
        for x in range(w):
            rgb += bytes((255 - y * 4, x * 6, y * 4))
    grey = bytes((x * 6 + y) % 256 for y in range(h) for x in range(w))
    def raster(space, matrix, channels, data):
        return ("%AI5_BeginRaster\n(" + space + ") XN\n" + matrix + " 0 0 40 60 40 60 8 " + str(channels) +
                " 0 0 1 0\n%%BeginData: " + str(len(data)) + "\nXI\n").encode() + data + \
            b"\n%%EndData\nXH\n%AI5_EndRaster\n"

    art = b"0 A\n0 O\n0 0 0 1 K\n1 w\n20 -10 m\n60 -10 L\n60 -70 L\n20 -70 L\n20 -10 L\ns\n" + \
        raster("DeviceRGB", "[1 0 0 1 20 -10]", 3, bytes(rgb)) + raster("DeviceGray", "[0.5 0 0 0.5 70 -20]", 1, grey)
    content = ("1 0 0 1 0 100 cm\n0 0 0 1 K 1 w 20 -10 m 60 -10 l 60 -70 l 20 -70 l h S\n"
               "q 40 0 0 60 20 -70 cm /Im1 Do Q\nq 20 0 0 30 70 -50 cm /Im2 Do Q\n")
    # The art holds binary bytes: it goes in as Latin-1 text.
    write_pdf("rasters.ai", 100, 100, content,
              private_data(100, 100, art.decode("latin-1"), top=0),
              xobjects=[("Im1", (w, h, "DeviceRGB", bytes(rgb))), ("Im2", (w, h, "DeviceGray", grey))])


# A CMYK picture: the page keeps it CMYK.
def raster_cmyk():
    w, h = 30, 30
    px = bytearray()
    for y in range(h):
        for x in range(w):
            px += bytes((x * 8, y * 8, 0, 40 if (x // 10 + y // 10) % 2 else 0))
    art = ("%AI5_BeginRaster\n(DeviceCMYK) XN\n[2 0 0 2 20 80] 0 0 30 30 30 30 8 4 0 0 1 0\n"
           "%%BeginData: " + str(len(px)) + "\nXI\n") + bytes(px).decode("latin-1") + "\n%%EndData\nXH\n%AI5_EndRaster\n"
    write_pdf("raster_cmyk.ai", 100, 100, "q 60 0 0 60 20 20 cm /Im1 Do Q\n", private_data(100, 100, art),
              xobjects=[("Im1", (w, h, "DeviceCMYK", bytes(px)))])


# Compound paths whose parts sit in groups, as Illustrator writes a "B" of a logo, and one with only
# its hole in a group. The holes run the other way round: the non-zero rule cuts them out.
def compound_groups():
    def rect(x0, y0, x1, y1, reverse=False):
        pts = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
        if reverse:
            pts.reverse()
        return pts

    def ai_path(pts):
        s = "%g %g m\n" % pts[0] + "".join("%g %g L\n" % p for p in pts[1:])
        return s + "%g %g L\nf\n" % pts[0]

    def pdf_path(pts):
        return "%g %g m " % pts[0] + " ".join("%g %g l" % p for p in pts[1:]) + " h\n"

    b_outer = [(10, 10), (50, 10), (60, 20), (60, 40), (52, 48), (60, 56), (60, 70), (50, 80), (10, 80)]
    holes = [rect(22, 20, 46, 40, True), rect(22, 52, 44, 68, True)]
    ring_outer, ring_hole = rect(70, 10, 110, 50), rect(80, 20, 100, 40, True)
    art = ("0 A\n0.9 0.3 0 0 k\n*u\nu\n1 D\n" + ai_path(b_outer) + "0 D\n" + ai_path(holes[0]) + "U\n" +
           "u\n0 D\n" + ai_path(holes[1]) + "U\n*U\n" +
           "0 0.7 0.9 0 k\n*u\n1 D\n" + ai_path(ring_outer) + "u\n0 D\n" + ai_path(ring_hole) + "U\n*U\n")
    content = ("0.9 0.3 0 0 k\n" + pdf_path(b_outer) + pdf_path(holes[0]) + pdf_path(holes[1]) + "f\n" +
               "0 0.7 0.9 0 k\n" + pdf_path(ring_outer) + pdf_path(ring_hole) + "f\n")
    write_pdf("compound_groups.ai", 120, 90, content, private_data(120, 90, art, compressed=True), pieces=2)


# Brushes and live effects: each object's drawn look, then its editing data on "%_" lines with
# operators of their own (the brush stroke, the effect's record) that nothing draws.
def editing_data():
    stroke = "20 20 m\n40 35 l\n60 20 l\n80 35 l\n80 39 l\n60 24 l\n40 39 l\n20 24 l\nf\n"
    art = ("0 A\n0 0 0 1 k\nu\n" + stroke +
           "%_(007F647F) Xt\n%_0 XD\n"
           "U\n" +
           "u\n0 0 0 0.5 k\n24 46 m\n84 46 l\n84 76 l\n24 76 l\nf\n0.1 0.5 0.9 0 k\n20 50 m\n80 50 l\n80 80 l\n20 80 l\nf\n"
           "%_(Adobe Drop Shadow) 1 XD\n%_(Adobe Drop Shadow) 4 4 0.5 Xe\n"
           "U\n")
    content = ("0 0 0 1 k 20 20 m 40 35 l 60 20 l 80 35 l 80 39 l 60 24 l 40 39 l 20 24 l f\n"
               "0 0 0 0.5 k 24 46 m 84 46 l 84 76 l 24 76 l f\n0.1 0.5 0.9 0 k 20 50 m 80 50 l 80 80 l 20 80 l f\n")
    write_pdf("editing_data.ai", 100, 100, content, private_data(100, 100, art))


# ---------------------------------------------------------------------------------------------------
# Text: point text set in All Caps, mirrored point text, point text without a matrix (at the
# layout's origin), area text and text on a path, all in Helvetica.
def ascii85(data):
    out = []
    for i in range(0, len(data), 4):
        chunk = data[i:i + 4]
        n = len(chunk)
        chunk = chunk + b"\0" * (4 - n)
        v = int.from_bytes(chunk, "big")
        if n == 4 and v == 0:
            out.append("z")
            continue
        g = []
        for _ in range(5):
            g.append(chr(33 + v % 85))
            v //= 85
        out.append("".join(reversed(g))[:n + 1])
    # The end mark stays whole on the last line, as Illustrator writes it.
    s = "".join(out)
    lines = [s[i:i + 60] for i in range(0, len(s), 60)] or [""]
    lines[-1] += "~>"
    return lines


def text_block(doc):
    lines = ascii85(doc.encode("latin-1"))
    return "%AI11_BeginTextDocument\n%_/ASCII85Decode ,\n" + "".join("%" + l + "\n" for l in lines) + \
        "%AI11_EndTextDocument\n"


def text_kinds():
    width, height = 200, 160
    cx, cy = width / 2, height / 2
    K = 8191.5
    size = 14

    def doc_point(x, y):  # art point to the text document's coordinates
        return (x - cx + K, cy + K - y)

    def story(text, frame, attrs="", origin=(0, 0)):
        return ("<< /0 << /0 (%s\r) /5 << /0 [<< /0 << /0 << /5 << /0 0 >> >> >> /1 %d >>] >> "
                "/6 << /0 [<< /0 << /0 << /6 << %s >> >> >> /1 %d >>] >> >> "
                "/1 << /0 [<< /0 %d >>] /2 << /99 /F /0 << /0 [%g %g] >> >> >> >>"
                % (text, len(text) + 1, attrs, len(text) + 1, frame, origin[0], origin[1]))

    def point_frame(m):
        return "<< /0 << /1 << /0 [] >> /2 << /0 0 %s >> >> >>" % ("/2 [%s]" % m if m else "")

    def segments(pts):  # straight segments as cubics
        s = []
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            a, b = doc_point(x0, y0), doc_point(x1, y1)
            s += [a[0], a[1], a[0], a[1], b[0], b[1], b[0], b[1]]
        return " ".join("%g" % v for v in s)

    def shape_frame(kind, pts):
        return "<< /0 << /1 << /0 [%s] >> /2 << /0 %d >> >> >>" % (segments(pts), kind)

    caps = "hadir shah"
    x1, y1 = 20, 130
    mx, my = 180, 100  # the mirrored "C" ends (its origin) here and runs left
    nx, ny = 20, 60    # text without a matrix sits at the layout's origin
    ax0, ay0, ax1, ay1 = 110, 20, 190, 80  # area text frame, in art space
    px0, py0, px1, py1 = 20, 20, 100, 40   # text on a straight slanted path
    e1, f1 = doc_point(x1, y1)
    e2, f2 = doc_point(mx, my)
    o3 = doc_point(nx, ny)
    stories = [
        story(caps, 0, "/0 0 /1 %d /12 2" % size),
        story("C", 1, "/0 0 /1 40"),
        story("origin", 2, "/0 0 /1 %d" % size, origin=o3),
        story("Area", 3, "/0 0 /1 %d" % size),
        story("on a path", 4, "/0 0 /1 %d" % size),
    ]
    frames = [
        point_frame("1 0 0 1 %g %g" % (e1, f1)),
        point_frame("-1 0 0 1 %g %g" % (e2, f2)),
        point_frame(None),
        shape_frame(1, [(ax0, ay1), (ax1, ay1), (ax1, ay0), (ax0, ay0), (ax0, ay1)]),
        shape_frame(2, [(px0, py0), (px1, py1)]),
    ]
    doc = ("/0 << /1 << /0 [<< /0 << /0 << /0 (Helvetica) >> >> >>] >> /8 << /0 [" + " ".join(frames) +
           "] >> >> /1 << /1 [" + " ".join(stories) + "] /2 << /1 12 >> >>")
    placeholders = "".join("/AI11Text : 0 /FrameIndex , %d /StoryIndex , ;\n" % i for i in range(5))
    art = "0 A\n" + placeholders
    # The reference: what Illustrator draws for each.
    asc = 718 * size / 1000.0  # Helvetica's cap height over the frame's top
    import math
    ang = math.atan2(py1 - py0, px1 - px0)
    glyphs = []
    pos = 0.0
    for c in "on a path":
        gx, gy = px0 + pos * math.cos(ang), py0 + pos * math.sin(ang)
        glyphs.append("BT /F1 %d Tf %g %g %g %g %g %g Tm %s Tj ET\n"
                      % (size, math.cos(ang), math.sin(ang), -math.sin(ang), math.cos(ang), gx, gy, pdf_string(c)))
        pos += text_width(c, size)
    content = ("0 0 0 1 k\n"
               "BT /F1 %d Tf %g %g Td %s Tj ET\n" % (size, x1, y1, pdf_string(caps.upper())) +
               "BT /F1 40 Tf -1 0 0 1 %g %g Tm (C) Tj ET\n" % (mx, my) +
               "BT /F1 %d Tf %g %g Td (origin) Tj ET\n" % (size, nx, ny) +
               "BT /F1 %d Tf %g %g Td (Area) Tj ET\n" % (size, ax0, ay1 - asc) + "".join(glyphs))
    write_pdf("text_kinds.ai", width, height, content, private_data(width, height, art, text_block(doc)))


# Non-native art: a placed PDF kept whole in a ForeignObject record, its rectangle given by the
# record's matrix, origin and bounds. The placed page draws a red corner over blue: a flip shows.
def minimal_pdf(width, height, content):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %g %g] /Contents 4 0 R >>" % (width, height),
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    return pdf_file(b"%PDF-1.4\n", objs)


def placed_pdf():
    art = b"0 0 1 rg 0 0 60 30 re f 1 0 0 rg 0 30 m 30 30 l 0 10 l f"
    placed = minimal_pdf(60, 30, art)
    a85 = "".join(ascii85(placed))
    lines = "".join("%" + a85[i:i + 60] + "\n" for i in range(0, len(a85), 60))
    record = ("/ForeignObject :\n1 0 0 1 0 0 /RTransform ,\n20 80 /Origin ,\n0 0 60 30 /Bounds ,\n"
              "/Data ,\n" + lines + ";\n")
    content = "q 1 0 0 1 20 50 cm " + art.decode() + " Q\n"
    write_pdf("placed_pdf.ai", 100, 100, content, private_data(100, 100, "0 A\n" + record))


# ---------------------------------------------------------------------------------------------------
# An EPS file as Illustrator writes one: the body draws the art in plain PostScript (the page), and
# the same art follows as private data, zlib-compressed in ASCII85 comment lines.
def write_eps(name, width, height, body, private, origin=(0, 0)):
    head, marker, tail = private.partition(b"%AI5_BeginLayer")
    stream = "".join("%" + l + "\n" for l in ascii85(zlib.compress(marker + tail, 9)))
    box = (origin[0], origin[1], origin[0] + width, origin[1] + height)
    out = ("%%!PS-Adobe-3.1 EPSF-3.0\n%%%%Creator: Adobe Illustrator(R) 17.0\n%%%%BoundingBox: %d %d %d %d\n"
           "%%%%HiResBoundingBox: %g %g %g %g\n%%%%EndComments\n%%%%BeginProlog\n%%%%EndProlog\n%%%%Page: 1 1\n"
           % (box + box) + body + "showpage\n%%Trailer\n%AI9_PrivateDataBegin\n").encode("latin-1")
    out += head + b"%AI9_DataStream\n" + stream.encode() + b"%AI9_PrivateDataEnd\n%%EOF\n"
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out)


# Two point texts, one of them turned, whose page paints them in Helvetica, a picture beside them.
# With `letter` the art sits at (dx, dy) on a letter-sized artboard and the EPS bounding box holds
# only the art, as Illustrator writes it; without `template` the file gives no centre for its text
# document, and the page's type stands in for the stories.
def text_eps(name, dx=0, dy=0, letter=False, template=True):
    width, height = 200, 120
    cx, cy = (306, 396) if letter else (width / 2, height / 2)
    K = 8191.5
    size = 16

    def doc_point(x, y):
        return (x + dx - cx + K, cy + K - (y + dy))

    def story(text, frame):
        return ("<< /0 << /0 (%s\r) /5 << /0 [<< /0 << /0 << /5 << /0 0 >> >> >> /1 %d >>] >> "
                "/6 << /0 [<< /0 << /0 << /6 << /0 0 /1 %d >> >> >> /1 %d >>] >> >> "
                "/1 << /0 [<< /0 %d >>] /2 << /99 /F /0 << /0 [0 0] >> >> >> >>"
                % (text, len(text) + 1, size, len(text) + 1, frame))

    # The second line is rotated a quarter turn: the page's type and the story's frame must agree.
    e, f = doc_point(20, 90)
    e2, f2 = doc_point(120, 20)
    frames = ["<< /0 << /1 << /0 [] >> /2 << /0 0 /2 [1 0 0 1 %g %g] >> >> >>" % (e, f),
              "<< /0 << /1 << /0 [] >> /2 << /0 0 /2 [0 -1 1 0 %g %g] >> >> >>" % (e2, f2)]
    doc = ("/0 << /1 << /0 [<< /0 << /0 << /0 (Helvetica) >> >> >>] >> /8 << /0 [" + " ".join(frames) +
           "] >> >> /1 << /1 [" + story("Top line", 0) + " " + story("Boxed", 1) + "] /2 << /1 12 >> >>")
    w, h = 8, 12
    px = bytes(v for y in range(h) for x in range(w) for v in (255 - y * 20, x * 30, 60))
    raster = ("%%AI5_BeginRaster\n(DeviceRGB) XN\n[4 0 0 4 %g %g] 0 0 8 12 8 12 8 3 0 0 1 0\n"
              "%%%%BeginData: %d\nXI\n" % (150 + dx, 100 + dy, len(px))) + px.decode("latin-1") + \
        "\n%%EndData\nXH\n%AI5_EndRaster\n"
    art = ("0 A\n/AI11Text : 0 /FrameIndex , 0 /StoryIndex , ;\n/AI11Text : 0 /FrameIndex , 1 /StoryIndex , ;\n" +
           raster)
    hexpx = px.hex()
    body = ("%g %g translate /Helvetica findfont %d scalefont setfont 0 setgray\n" % (dx, dy, size) +
            "20 90 moveto " + kerned_show("Top line", size) + "\n" +
            "gsave 120 20 translate 90 rotate 0 0 moveto " + kerned_show("Boxed", size) + " grestore\n" +
            "gsave 150 52 translate 32 48 scale %d %d 8 [%d 0 0 %d 0 %d] <%s> false 3 colorimage grestore\n"
            % (w, h, w, -h, h, hexpx))
    if letter:
        box = (dx, dy, dx + width, dy + height)
        head = ("%%!PS-Adobe-3.0 \n%%%%Creator: Adobe Illustrator(R) 17.0\n%%%%BoundingBox: %d %d %d %d\n"
                "%%%%HiResBoundingBox: %g %g %g %g\n%%AI3_Cropmarks: 0 0 612 792\n" % (box + box) +
                ("%AI3_TemplateBox: 306 396 306 396\n" if template else "") +
                "%AI5_ArtSize: 14400 14400\n%%EndComments\n")
        private = (head + text_block(doc) + "%AI5_BeginLayer\n1 1 1 1 0 0 1 0 79 128 255 0 50 Lb\n(Layer 1) Ln\n" +
                   art + "LB\n%AI5_EndLayer--\n%%PageTrailer\n%%Trailer\n%%EOF\n").encode("latin-1")
    else:
        private = private_data(width, height, art, text_block(doc))
    write_eps(name, width, height, body, private, origin=(dx, dy))


if __name__ == "__main__":
    rasters()
    raster_cmyk()
    compound_groups()
    editing_data()
    text_kinds()
    placed_pdf()
    text_eps("text_page.eps")
    text_eps("text_offset.eps", 50, 60, letter=True)
    text_eps("type_offset.eps", 50, 60, letter=True, template=False)
    sys.exit(0)
