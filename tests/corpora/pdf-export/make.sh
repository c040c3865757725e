#!/bin/bash
# Remakes the PDF export corpus from Debian producers: python3-matplotlib, libreoffice.
# Run from anywhere; the files land beside this script.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 1,500 markers filled and stroked at alpha 0.35, and an indexed-colour bar (imshow of a small
# palette image), fonts pinned to the ones Matplotlib ships.
MPLCONFIGDIR="$work/mpl" SOURCE_DATE_EPOCH=1709629679 /usr/bin/python3 - <<'PY'
import matplotlib
matplotlib.use("pdf")
import matplotlib.pyplot as plt
import numpy as np
from PIL import Image
plt.rcParams["pdf.fonttype"] = 42
plt.rcParams["font.family"] = "DejaVu Sans"
rng = np.random.default_rng(7)
x, y = rng.normal(size=(2, 1500))
fig, ax = plt.subplots(figsize=(5, 4))
ax.scatter(x, y, s=30, c="tab:blue", alpha=0.35, edgecolors="navy", linewidths=0.8)
ax.set_title("Scatter of 1500 markers")
fig.savefig("scatter.pdf", metadata={"CreationDate": None})
# A colourbar whose picture is an 8-bit palette image.
fig, ax = plt.subplots(figsize=(3, 2))
ramp = (matplotlib.colormaps["viridis"](np.linspace(0, 1, 256))[:, :3] * 255).astype(np.uint8)
im = Image.fromarray(ramp[None, :, :].repeat(16, 0)).convert("P", palette=Image.ADAPTIVE, colors=16)
ax.imshow(im, aspect="auto", interpolation="nearest")
ax.set_axis_off()
fig.savefig("palette.pdf", metadata={"CreationDate": None})
PY

# A LibreOffice page set in Latin Modern (fonts-lmodern, copied to a private font folder so that the
# producer sees it): the tests read it with a font set that lacks it, so every line is substituted.
cat > "$work/title.fodt" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:font-face-decls>
  <style:font-face style:name="LMR" svg:font-family="'Latin Modern Roman'" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/>
  <style:font-face style:name="LMM" svg:font-family="'Latin Modern Mono'" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/>
 </office:font-face-decls>
 <office:automatic-styles>
  <style:style style:name="T" style:family="paragraph"><style:text-properties style:font-name="LMR" fo:font-size="28pt" fo:letter-spacing="0.1cm"/></style:style>
  <style:style style:name="S" style:family="paragraph"><style:text-properties style:font-name="LMR" fo:font-size="18pt"/></style:style>
  <style:style style:name="C" style:family="paragraph"><style:text-properties style:font-name="LMM" fo:font-size="12pt"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
  <text:p text:style-name="T">EDWARD R. TUFTE</text:p>
  <text:p text:style-name="S">Escaping Flatland and Envisioning Information</text:p>
  <text:p text:style-name="C">Courier: naive cafe, quick brown foxes jump over lazy dogs.</text:p>
  <text:p text:style-name="S">The visual display of quantitative information, second edition.</text:p>
 </office:text></office:body>
</office:document>
XML
mkdir -p "$work/.fonts"
cp /usr/share/texmf/fonts/opentype/public/lm/lmroman10-regular.otf /usr/share/texmf/fonts/opentype/public/lm/lmmono10-regular.otf "$work/.fonts/"
HOME="$work" soffice --headless --convert-to pdf --outdir "$work" "$work/title.fodt" >/dev/null
cp "$work/title.pdf" title.pdf

# A LibreOffice page with a grey JPEG picture, which LibreOffice passes through as it is.
/usr/bin/python3 - "$work" <<'PY'
import base64, io, sys
import numpy as np
from PIL import Image
y, x = np.mgrid[0:120, 0:160]
grey = ((x * 1.5 + y) % 256).astype(np.uint8)
buf = io.BytesIO()
Image.fromarray(grey, "L").save(buf, "JPEG", quality=80)
data = base64.b64encode(buf.getvalue()).decode()
open(sys.argv[1] + "/grey.fodt", "w").write(f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body><office:text><text:p>
  <draw:frame draw:name="grey" svg:width="8cm" svg:height="6cm" text:anchor-type="as-char">
   <draw:image><office:binary-data>{data}</office:binary-data></draw:image>
  </draw:frame>
 </text:p></office:text></office:body>
</office:document>
""")
PY
HOME="$work" soffice --headless --convert-to pdf --outdir "$work" "$work/grey.fodt" >/dev/null
cp "$work/grey.pdf" grey.pdf
