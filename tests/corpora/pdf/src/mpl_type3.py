import sys
import matplotlib
matplotlib.use("pdf")
import matplotlib.pyplot as plt
import numpy as np
# Matplotlib's own default: text as Type 3 glyphs that fill DejaVu Sans outlines.
matplotlib.rcParams["pdf.fonttype"] = 3
matplotlib.rcParams["font.family"] = "DejaVu Sans"
fig, ax = plt.subplots(figsize=(4, 3), dpi=72)
t = np.linspace(0, 4, 50)
ax.plot(t, np.sin(t), label="measured response")
ax.plot(t, np.cos(t), label="expected curve")
ax.set_title("Damped oscillation of the sample")
ax.set_xlabel("elapsed time (seconds)")
ax.set_ylabel("amplitude")
ax.legend()
fig.tight_layout()
fig.savefig(sys.argv[1], metadata={"CreationDate": None, "Creator": None, "Producer": None})
