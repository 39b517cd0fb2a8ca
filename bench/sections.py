"""The parts of docs/PERFORMANCE.md that one benchmark writes on its own, between two markers."""


def rewrite_section(path, begin, end, lines):
    """Replaces the text from the line `begin` to the line `end` in the file at path by lines
    (which start with begin and end with end); without the markers, puts them before the
    "## Notes" heading, or at the end."""
    with open(path) as f:
        text = f.read()
    block = "\n".join(lines) + "\n"
    if begin in text and end in text:
        head = text[:text.index(begin)]
        tail = text[text.index(end) + len(end):].lstrip("\n")
        text = head + block + "\n" + tail
    else:
        at = text.index("## Notes") if "## Notes" in text else len(text)
        text = text[:at] + block + "\n" + text[at:]
    with open(path, "w") as f:
        f.write(text)
