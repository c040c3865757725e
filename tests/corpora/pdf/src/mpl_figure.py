import sys
import matplotlib
matplotlib.use("pdf")
import matplotlib.pyplot as plt
import numpy as np
matplotlib.rcParams["pdf.fonttype"] = 42
matplotlib.rcParams["svg.hashsalt"] = "corpus"
fig, ax = plt.subplots(figsize=(4, 3), dpi=72)
x, y = np.meshgrid(np.linspace(-2, 2, 24), np.linspace(-2, 2, 24))
im = ax.imshow(np.exp(-(x * x + y * y)), cmap="viridis", alpha=0.6, extent=(-2, 2, -2, 2))
fig.colorbar(im, ax=ax)
ax.scatter([-1, 0, 1], [1, 0, -1], s=200, c="red", alpha=0.5)
ax.set_title("Gaussian")
fig.savefig(sys.argv[1], metadata={"CreationDate": None, "Creator": None, "Producer": None})
