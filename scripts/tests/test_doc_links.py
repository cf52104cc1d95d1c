"""Every link between the README and the pages of docs/ leads to a file that
exists, and a link to a heading to a heading that page has."""
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchors(page):
    """The anchors of a page's headings, as the usual Markdown renderers make them."""
    found = set()
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            found.add(re.sub(r"\s", "-", re.sub(r"[^\w\s-]", "", title)))
    return found


class DocLinks(unittest.TestCase):
    def test_links_lead_somewhere(self):
        self.assertIn(ROOT / "docs" / "design.md", PAGES)
        for page in PAGES:
            text = page.read_text(encoding="utf-8")
            for target in LINK.findall(text):
                if re.match(r"[a-z]+:", target):
                    continue  # not a link between the pages
                with self.subTest(page=page.name, link=target):
                    path, _, anchor = target.partition("#")
                    linked = (page.parent / path).resolve() if path else page
                    self.assertTrue(linked.is_file(), "no such file")
                    if anchor:
                        self.assertIn(anchor, anchors(linked))

    def test_every_page_is_reached_from_the_readme(self):
        reached, todo = set(), [ROOT / "README.md"]
        while todo:
            page = todo.pop()
            if page in reached or not page.is_file():
                continue
            reached.add(page)
            for target in LINK.findall(page.read_text(encoding="utf-8")):
                path = target.partition("#")[0]
                if path.endswith(".md") and not re.match(r"[a-z]+:", path):
                    todo.append((page.parent / path).resolve())
        self.assertEqual(sorted(p.name for p in PAGES), sorted(p.name for p in reached))


if __name__ == "__main__":
    unittest.main()
