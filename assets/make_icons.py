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


def main():
    for size in (128, 64, 32, 16):
        draw(size, NAVY, WHITE, ACCENT).save(f"logo_{size}x{size}.png")
        draw(size, (0, 0, 0, 0), WHITE, ACCENT).save(f"logo_light_{size}x{size}.png")
    # Template images: only the alpha channel counts, the system colours them.
    draw(18, (0, 0, 0, 0), (0, 0, 0, 255), (0, 0, 0, 255)).save("logo_mac.png")
    draw(36, (0, 0, 0, 0), (0, 0, 0, 255), (0, 0, 0, 255)).save("logo_mac@2x.png")
    sizes = [(16, 16), (32, 32), (48, 48), (64, 64)]
    draw(64, NAVY, WHITE, ACCENT).save("logo.ico", sizes=sizes)
    draw(64, (0, 0, 0, 0), WHITE, ACCENT).save("logo_light.ico", sizes=sizes)


if __name__ == "__main__":
    main()
