#!/usr/bin/env python3
"""Writes the SVG drawings of the resource bundle: the theme icons and the sources of the raster
images, which the build renders to PNG and ICO. Run it after changing a drawing:
    python3 ui/resources/make_images.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

LIGHT = dict(window="#4e4e4e", blue="#80c6ee", grey="#c4c3c2", doc="#6d6f71", docH="#80c6ee",
             green="#039d49", red="#ec2626", yellow="#ffcc08", shift="#ffcc08", scroll="#979797",
             combo="#4e4e4e", glyph="#6e6e6e", onGreen="#ffffff", disabled="#c4c3c2", paper="#ffffff")
DARK = dict(window="#b4b4b4", blue="#80c6ee", grey="#676767", doc="#b4b4b4", docH="#cccccc",
            green="#039d49", red="#ec2626", yellow="#ffcc08", shift="#80c6ee", scroll="#373636",
            scrollLighter="#676767", combo="#b4b4b4", glyph="#ffffff", onGreen="#ffffff",
            disabled="#555555", paper="#1b1b1b")


def svg(body, size=24, view=24):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {view} {view}">\n{body}\n</svg>\n')


def stroke(colour, width=1.8):
    return (f'fill="none" stroke="{colour}" stroke-width="{width}" '
            'stroke-linecap="round" stroke-linejoin="round"')


def page(colour, inner=""):
    return (f'<path d="M6 3h8l4 4v14H6z" {stroke(colour, 1.6)}/>'
            f'<path d="M14 3v4h4" {stroke(colour, 1.6)}/>{inner}')


def triangle(points, colour):
    return f'<polygon points="{points}" fill="{colour}"/>'


def theme_icons(c):
    s = lambda colour, width=1.8: stroke(colour, width)
    icons = {
        "close": svg(f'<path d="M6 6L18 18M18 6L6 18" {s(c["window"], 1.6)}/>'),
        "minimalize": svg(f'<path d="M5 18H19" {s(c["window"], 1.6)}/>'),
        "maximize": svg(f'<rect x="5" y="5" width="14" height="14" {s(c["window"], 1.6)}/>'),
        "restore": svg(f'<rect x="4" y="8" width="12" height="12" {s(c["window"], 1.6)}/>'
                       f'<path d="M8 8V4H20V16H16" {s(c["window"], 1.6)}/>'),
        "connection": svg(f'<path d="M3 9H19M15 5L19 9L15 13" {s(c["green"])}/>'
                          f'<path d="M21 15H5M9 11L5 15L9 19" {s(c["green"])}/>'),
        "msgError": svg(f'<circle cx="24" cy="24" r="21" fill="{c["red"]}"/>'
                        f'<path d="M16 16L32 32M32 16L16 32" {s("#ffffff", 4)}/>', 48, 48),
        "msgSuccess": svg(f'<circle cx="24" cy="24" r="21" fill="{c["green"]}"/>'
                          f'<path d="M14 25L21 32L34 17" {s("#ffffff", 4)}/>', 48, 48),
        "btnDetails": svg(f'<path d="M5 9L12 16L19 9" {s(c["glyph"], 2.4)}/>'),
        "btnOk": svg(f'<path d="M5 13L10 18L19 7" {s(c["onGreen"], 2.4)}/>'),
        "btnSign": svg(f'<path d="M4 20L5 15L15 5L19 9L9 19Z" {s(c["onGreen"], 1.8)}/>'
                       f'<path d="M13 7L17 11" {s(c["onGreen"], 1.8)}/>'),
        "plus": svg(f'<circle cx="12" cy="12" r="9" {s(c["grey"], 1.4)}/>'
                    f'<path d="M12 7V17M7 12H17" {s(c["blue"], 2)}/>'),
        "minus": svg(f'<circle cx="12" cy="12" r="9" {s(c["grey"], 1.4)}/>'
                     f'<path d="M7 12H17" {s(c["blue"], 2)}/>'),
        "next": svg(f'<path d="M9 5L16 12L9 19" {s(c["blue"], 2.2)}/>'),
        "previous": svg(f'<path d="M15 5L8 12L15 19" {s(c["blue"], 2.2)}/>'),
        "shiftLeft": svg(f'<path d="M12 6L6 12L12 18M18 6L12 12L18 18" {s(c["shift"], 2)}/>'),
        "shiftRight": svg(f'<path d="M6 6L12 12L6 18M12 6L18 12L12 18" {s(c["shift"], 2)}/>'),
        "defaultPageSize": svg(page(c["grey"], f'<path d="M9 11H15M9 14H15M9 17H13" {s(c["blue"], 1.4)}/>')),
        "fullPageSize": svg(f'<rect x="5" y="3" width="14" height="18" {s(c["grey"], 1.6)}/>'
                            f'<path d="M9 7H7V9M15 7H17V9M9 17H7V15M15 17H17V15" {s(c["blue"], 1.6)}/>'),
        "widthPageSize": svg(f'<rect x="3" y="5" width="18" height="14" {s(c["grey"], 1.6)}/>'
                             f'<path d="M6 12H18M9 9L6 12L9 15M15 9L18 12L15 15" {s(c["blue"], 1.6)}/>'),
        "msgDocUnknown": svg(page(c["grey"], f'<path d="M10 11A2 2 0 1 1 12 13.5V15" {s(c["grey"], 1.6)}/>'
                                              f'<circle cx="12" cy="18" r="0.9" fill="{c["grey"]}"/>'), 96),
        "dots": svg(''.join(f'<circle cx="12" cy="{y}" r="2" fill="{c["blue"]}"/>' for y in (5, 12, 19))),
        "cmbStore": svg(f'<rect x="3" y="7" width="18" height="10" rx="2" {s(c["combo"], 1.6)}/>'
                        f'<rect x="6" y="10" width="5" height="4" fill="{c["combo"]}"/>'),
        "cmbCertificate": svg(f'<rect x="3" y="4" width="18" height="13" rx="1" {s(c["combo"], 1.6)}/>'
                              f'<path d="M6 8H14M6 11H11" {s(c["combo"], 1.4)}/>'
                              f'<circle cx="17" cy="14" r="2.5" {s(c["combo"], 1.4)}/>'
                              f'<path d="M15.5 16L15 21L17 20L19 21L18.5 16" {s(c["combo"], 1.2)}/>'),
        "cmbSelectItem": svg(f'<circle cx="12" cy="12" r="9" {s(c["yellow"], 1.8)}/>'
                             f'<path d="M10 8L14 12L10 16" {s(c["yellow"], 2)}/>'),
        "cmbStop": svg(f'<circle cx="12" cy="12" r="9" {s(c["red"], 1.8)}/>'
                       f'<path d="M6 18L18 6" {s(c["red"], 1.8)}/>'),
        "info": svg(f'<circle cx="12" cy="12" r="9" {s(c["blue"], 1.6)}/>'
                    f'<path d="M12 11V17" {s(c["blue"], 2)}/><circle cx="12" cy="7.5" r="1.2" fill="{c["blue"]}"/>'),
        "reload": svg(f'<path d="M19 12A7 7 0 1 1 16.5 6.6" {s(c["blue"], 1.8)}/>'
                      f'<path d="M17 3V7H13" {s(c["blue"], 1.8)}/>'),
        "scrollUp": svg(triangle("1,6 4,2 7,6", c["scroll"]), 8, 8),
        "scrollDown": svg(triangle("1,2 4,6 7,2", c["scroll"]), 8, 8),
        "scrollLeft": svg(triangle("6,1 2,4 6,7", c["scroll"]), 8, 8),
        "scrollRight": svg(triangle("2,1 6,4 2,7", c["scroll"]), 8, 8),
        "dropDown": svg(f'<path d="M2 4L6 8L10 4" {s("#80c6ee", 1.6)}/>', 12, 12),
        "dropDownDisabled": svg(f'<path d="M2 4L6 8L10 4" {s(c["disabled"], 1.6)}/>', 12, 12),
    }
    if "scrollLighter" in c:
        icons["scrollUpLighter"] = svg(triangle("1,6 4,2 7,6", c["scrollLighter"]), 8, 8)
        icons["scrollDownLighter"] = svg(triangle("1,2 4,6 7,2", c["scrollLighter"]), 8, 8)
    kinds = {
        "docTypeText": lambda k: f'<path d="M9 11H15M9 14H15M9 17H13" {s(k, 1.4)}/>',
        "docTypeForm": lambda k: f'<rect x="8.5" y="10" width="7" height="2.5" {s(k, 1.2)}/>'
                                 f'<rect x="8.5" y="15" width="7" height="2.5" {s(k, 1.2)}/>',
        "docTypeImage": lambda k: f'<path d="M8 18L11 13L13 16L14.5 14L16 18Z" fill="{k}"/>'
                                  f'<circle cx="10" cy="10" r="1.3" fill="{k}"/>',
        "docTypeUnknown": lambda k: f'<path d="M10 11A2 2 0 1 1 12 13.5V15" {s(k, 1.4)}/>'
                                    f'<circle cx="12" cy="18" r="0.9" fill="{k}"/>',
    }
    for name, inner in kinds.items():
        icons[name] = svg(page(c["doc"], inner(c["doc"])))
        icons[name + "H"] = svg(page(c["docH"], inner(c["docH"])))
    box = lambda k: (f'<path d="M3 8L12 4L21 8V17L12 21L3 17Z" {s(k, 1.6)}/>'
                     f'<path d="M3 8L12 12L21 8M12 12V21" {s(k, 1.4)}/>')
    icons["docTypeContainer"] = svg(box(c["doc"]))
    icons["docTypeContainerH"] = svg(box(c["docH"]))
    return icons


def logo(c, width):
    text = c["window"] if c is LIGHT else "#c3c2c2"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="38" viewBox="0 0 {width} 38">\n'
            f'<rect x="4" y="5" width="28" height="28" rx="6" fill="#039d49"/>'
            f'<path d="M11 27V11H18A5 5 0 0 1 18 21H11" {stroke("#ffffff", 3)}/>'
            f'<text x="40" y="26" font-family="Arial, Helvetica, sans-serif" font-size="19" '
            f'font-weight="bold" fill="{text}">Penvora</text>\n</svg>\n')


def app_icon():
    return svg('<rect x="8" y="8" width="240" height="240" rx="48" fill="#039d49"/>'
               f'<path d="M88 200V64H142A40 40 0 0 1 142 144H88" {stroke("#ffffff", 26)}/>', 256, 256)


def big_arrow(path):
    return svg('<circle cx="75" cy="75" r="60" fill="#000000" fill-opacity="0.35"/>'
               f'<path d="{path}" {stroke("#ffffff", 12)}/>', 150, 150)


def button(colour, glyph, size=257):
    return svg(f'<circle cx="128.5" cy="128.5" r="120" fill="{colour}"/>'
               f'<circle cx="128.5" cy="128.5" r="120" fill="none" stroke="#ffffff" stroke-width="10"/>'
               f'{glyph}', size, 257)


def visual_signature():
    white = lambda w=22: stroke("#ffffff", w)
    check = f'<path d="M72 132L112 172L188 92" {white()}/>'
    cross = f'<path d="M84 84L173 173M173 84L84 173" {white()}/>'
    arrow = f'<path d="M70 128.5H180M135 84L180 128.5L135 173" {white()}/>'
    eye = (f'<path d="M48 128.5Q128.5 48 209 128.5Q128.5 209 48 128.5Z" {white(16)}/>'
           '<circle cx="128.5" cy="128.5" r="24" fill="#ffffff"/>')
    move = ('<circle cx="128" cy="128" r="120" fill="#80c6ee"/>'
            f'<path d="M128 48V208M48 128H208" {stroke("#ffffff", 18)}/>'
            f'<path d="M104 72L128 48L152 72M104 184L128 208L152 184M72 104L48 128L72 152M184 104L208 128L184 152" '
            f'{stroke("#ffffff", 18)}/>')
    images = {
        "area.png": ('<rect width="50" height="50" fill="#80c6ee" fill-opacity="0.35"/>', 50, 50),
        "areared.png": ('<rect width="50" height="50" fill="#ec2626" fill-opacity="0.35"/>', 50, 50),
        "transparent.png": ('<rect width="50" height="50" fill="none"/>', 50, 50),
        "move.png": (move, 256, 256),
        "remove.png": None, "removeDisabled.png": None, "approve.png": None, "approveDisabled.png": None,
        "next.png": None, "nextDisabled.png": None, "eye.png": None, "eyeDisabled.png": None,
    }
    out = {name: svg(*drawing) for name, drawing in images.items() if drawing}
    for name, colour, glyph in (("remove.png", "#ec2626", cross), ("removeDisabled.png", "#b4b4b4", cross),
                                ("approve.png", "#039d49", check), ("approveDisabled.png", "#b4b4b4", check),
                                ("next.png", "#80c6ee", arrow), ("nextDisabled.png", "#b4b4b4", arrow),
                                ("eye.png", "#80c6ee", eye), ("eyeDisabled.png", "#b4b4b4", eye)):
        out[name] = button(colour, glyph)
    corner = {"topleft": "M70 70L187 187M70 120V70H120M187 137V187H137",
              "bottomright": "M70 70L187 187M70 120V70H120M187 137V187H137",
              "topright": "M187 70L70 187M137 70H187V120M70 137V187H120",
              "bottomleft": "M187 70L70 187M137 70H187V120M70 137V187H120"}
    for where, path in corner.items():
        out[f"resize-{where}.png"] = svg('<circle cx="128.5" cy="128.5" r="120" fill="#ffcc08"/>'
                                         f'<path d="{path}" {stroke("#ffffff", 20)}/>', 197, 257)
    return out


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    for theme, colours, logo_width in (("LightTheme", LIGHT, 150), ("DarkTheme", DARK, 151)):
        folder = os.path.join(HERE, "Themes", theme)
        for name, text in theme_icons(colours).items():
            write(os.path.join(folder, name + ".svg"), text)
        write(os.path.join(HERE, "raster", theme, "PVIcon.svg"), logo(colours, logo_width))
    write(os.path.join(HERE, "raster", "ico.svg"), app_icon())
    write(os.path.join(HERE, "raster", "nextBig.svg"), big_arrow("M62 40L97 75L62 110"))
    write(os.path.join(HERE, "raster", "previousBig.svg"), big_arrow("M88 40L53 75L88 110"))
    for name, text in visual_signature().items():
        write(os.path.join(HERE, "raster", "VisualSignature", name[:-4] + ".svg"), text)


if __name__ == "__main__":
    main()
