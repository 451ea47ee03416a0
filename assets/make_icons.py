#!/usr/bin/python3
"""Draws the program's icons (a report sheet with a pen stroke) at every size the tray,
the status bar and the window use. Run from this folder to regenerate them."""
from PIL import Image, ImageDraw

NAVY = (29, 38, 96, 255)
WHITE = (255, 255, 255, 255)
ACCENT = (64, 150, 255, 255)


def draw(size, ground, ink, accent):
    scale = 4  # draw large, then shrink for smooth edges
    s = size * scale
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    pad = s * 0.08
    d.rounded_rectangle([pad, pad, s - pad, s - pad], radius=s * 0.2, fill=ground)
    # the sheet
    left, top, right, bottom = s * 0.28, s * 0.22, s * 0.72, s * 0.78
    d.rounded_rectangle([left, top, right, bottom], radius=s * 0.04, outline=ink, width=int(s * 0.05))
    for i, frac in enumerate((0.36, 0.48, 0.60)):
        y = s * frac
        end = right - s * (0.08 if i < 2 else 0.18)
        d.line([left + s * 0.08, y, end, y], fill=accent if i == 0 else ink, width=int(s * 0.045))
    return img.resize((size, size), Image.LANCZOS)


AMBER = (240, 160, 0, 255)
RED = (220, 40, 40, 255)


def badge(img, state):
    """The tray's state on top of the icon: amber with two bars for a pause, red with an
    exclamation mark for a problem, in the lower right corner, with a thin ring of the
    panel-neutral white so that it stands out on light and dark panels alike."""
    scale = 4
    s = img.size[0] * scale
    big = img.resize((s, s), Image.LANCZOS)
    d = ImageDraw.Draw(big)
    r = s * 0.25
    cx = cy = s - r - s * 0.02
    ring = s * 0.03
    d.ellipse([cx - r - ring, cy - r - ring, cx + r + ring, cy + r + ring], fill=WHITE)
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=AMBER if state == "paused" else RED)
    if state == "paused":
        for sign in (-1, 1):
            x0 = cx + sign * r * 0.18
            x1 = cx + sign * r * 0.48
            d.rectangle([min(x0, x1), cy - r * 0.5, max(x0, x1), cy + r * 0.5], fill=WHITE)
    else:
        d.rectangle([cx - r * 0.16, cy - r * 0.62, cx + r * 0.16, cy + r * 0.18], fill=WHITE)
        d.rectangle([cx - r * 0.16, cy + r * 0.36, cx + r * 0.16, cy + r * 0.64], fill=WHITE)
    return big.resize(img.size, Image.LANCZOS)


def svg():
    """The same drawing as a scalable icon (units of a 256-pixel square)."""
    s = 256
    pad, radius = s * 0.08, s * 0.2
    left, top, right, bottom = s * 0.28, s * 0.22, s * 0.72, s * 0.78
    hexa = lambda c: "#%02x%02x%02x" % c[:3]  # noqa: E731
    lines = []
    for i, frac in enumerate((0.36, 0.48, 0.60)):
        end = right - s * (0.08 if i < 2 else 0.18)
        colour = hexa(ACCENT if i == 0 else WHITE)
        lines.append(f'<line x1="{left + s * 0.08:.1f}" y1="{s * frac:.1f}" x2="{end:.1f}" '
                     f'y2="{s * frac:.1f}" stroke="{colour}" stroke-width="{s * 0.045:.1f}"/>')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" viewBox="0 0 {s} {s}">\n'
            f'<rect x="{pad:.1f}" y="{pad:.1f}" width="{s - 2 * pad:.1f}" height="{s - 2 * pad:.1f}" '
            f'rx="{radius:.1f}" fill="{hexa(NAVY)}"/>\n'
            f'<rect x="{left:.1f}" y="{top:.1f}" width="{right - left:.1f}" height="{bottom - top:.1f}" '
            f'rx="{s * 0.04:.1f}" fill="none" stroke="{hexa(WHITE)}" stroke-width="{s * 0.05:.1f}"/>\n'
            + "\n".join(lines) + "\n</svg>\n")


def main():
    # The desktop's icon theme (hicolor) for the installed package.
    for size in (48, 128, 256):
        draw(size, NAVY, WHITE, ACCENT).save(f"../packaging/linux/icons/{size}x{size}.png")
    with open("../packaging/linux/icons/scalable.svg", "w") as out:
        out.write(svg())
    for size in (128, 64, 32, 16):
        draw(size, NAVY, WHITE, ACCENT).save(f"logo_{size}x{size}.png")
        draw(size, (0, 0, 0, 0), WHITE, ACCENT).save(f"logo_light_{size}x{size}.png")
    # The tray's pictures of a pause and of a problem, for light and dark panels.
    for state in ("paused", "problem"):
        for size in (64, 32):
            badge(draw(size, NAVY, WHITE, ACCENT), state).save(f"logo_{state}_{size}x{size}.png")
            badge(draw(size, (0, 0, 0, 0), WHITE, ACCENT), state).save(
                f"logo_light_{state}_{size}x{size}.png")
    # Template images: only the alpha channel counts, the system colours them.
    draw(18, (0, 0, 0, 0), (0, 0, 0, 255), (0, 0, 0, 255)).save("logo_mac.png")
    draw(36, (0, 0, 0, 0), (0, 0, 0, 255), (0, 0, 0, 255)).save("logo_mac@2x.png")
    sizes = [(16, 16), (32, 32), (48, 48), (64, 64)]
    draw(64, NAVY, WHITE, ACCENT).save("logo.ico", sizes=sizes)
    draw(64, (0, 0, 0, 0), WHITE, ACCENT).save("logo_light.ico", sizes=sizes)


if __name__ == "__main__":
    main()
