"""The page map as a person sees it: loaded from disk in a headless Chromium."""
import json
import os
import subprocess

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BLOB = bytes(range(256)) * 20  # 5120 bytes: two chunks, on two pages
CSV = f"""key,type,encoding,value
cfg,namespace,,
boot,data,u8,7
count,data,i32,-5
gone,data,u8,1
name,data,string,kelp sensor
broken,data,u32,99
firmware,data,hex2bin,{BLOB.hex()}
after,data,u16,8080
"""
ENTRY_STATES_OFFSET = 32


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def locate(tools, image):
    """Page and entry of every item's key, from the tool's dump."""
    dump = json.loads(run([tools["tool"], "dump", "--format", "json", image]).stdout)
    places = {}
    for page in dump["pages"]:
        for item in page["items"]:
            places.setdefault(item["key"], []).append((page["page"], item["entry"]))
    return places


@pytest.fixture(scope="module")
def fixture_map(tools, tmp_path_factory):
    """An image with written, erased and damaged entries and a two-page blob, and its map."""
    work = tmp_path_factory.mktemp("map")
    csv = work / "fixture.csv"
    csv.write_text(CSV)
    image = work / "fixture.bin"
    assert run([tools["gen"], "generate", str(csv), str(image), "0x4000"]).returncode == 0
    places = locate(tools, str(image))
    data = bytearray(image.read_bytes())
    page, entry = places["gone"][0]
    # Erased: both bits of the entry's pair cleared, as a device does.
    data[page * 4096 + ENTRY_STATES_OFFSET + entry // 4] &= ~(3 << (2 * (entry % 4))) & 0xFF
    page, entry = places["broken"][0]
    data[page * 4096 + 64 + entry * 32 + 24] ^= 0x01  # a value byte: the entry CRC fails
    image.write_bytes(bytes(data))
    html = work / "fixture.html"
    result = run([tools["tool"], "map", str(image), "-o", str(html)])
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "")
    return {"html": html, "places": places}


@pytest.fixture(scope="module")
def page(browser, fixture_map):
    browser.get(fixture_map["html"].as_uri())
    assert browser.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "true"
    return browser


def cell(browser, page_index, entry):
    return browser.find_element(By.CSS_SELECTOR,
                                f'.cell[data-page="{page_index}"][data-entry="{entry}"]')


def test_every_entry_is_a_cell_with_its_state(page, fixture_map):
    places = fixture_map["places"]
    cells = page.find_elements(By.CSS_SELECTOR, ".cell")
    assert len(cells) == 4 * 126
    states = {(int(c.get_attribute("data-page")), int(c.get_attribute("data-entry"))):
              c.get_attribute("data-state") for c in cells}
    expected = {"cfg": "namespace", "boot": "integer", "count": "integer", "gone": "erased",
                "name": "string", "broken": "damaged", "after": "integer"}
    for key, state in expected.items():
        assert states[places[key][0]] == state, key
    # The string's data entry takes its kind too.
    name_page, name_entry = places["name"][0]
    assert states[(name_page, name_entry + 1)] == "string"
    firmware = places["firmware"]
    kinds = sorted(states[place] for place in firmware)
    assert kinds == ["blob-chunk", "blob-chunk", "blob-index"]
    assert len({p for p, _ in firmware}) >= 2
    counts = {}
    for state in states.values():
        counts[state] = counts.get(state, 0) + 1
    # 5120 bytes of chunks take 160 data entries and two headers; the last page stays free.
    assert counts["blob-chunk"] == 162
    assert counts["damaged"] == 1 and counts["erased"] == 1 and counts["namespace"] == 1
    assert all(states[(3, e)] == "free" for e in range(126))


@pytest.mark.parametrize("key, shown", [
    ("boot", "entry {entry} offset {offset}: integer, key `boot`, namespace cfg, type U8, value 7"),
    ("name", 'string, key `name`, namespace cfg, type SZ, value "kelp sensor"'),
    ("broken", "damaged, key `broken`, namespace cfg, type U32"),
])
def test_hover_shows_the_entry(page, fixture_map, key, shown):
    page_index, entry = fixture_map["places"][key][0]
    ActionChains(page).move_to_element(cell(page, page_index, entry)).perform()
    offset = hex(page_index * 4096 + 64 + entry * 32)
    detail = page.find_element(By.ID, "detail").text
    assert detail.startswith(f"page {page_index} entry {entry}")
    assert shown.format(entry=entry, offset=offset) in detail


def test_clicking_a_blob_marks_its_index_and_chunks(page, fixture_map):
    firmware = fixture_map["places"]["firmware"]
    page_index, entry = firmware[0]
    cell(page, page_index, entry).click()
    marked = {(int(c.get_attribute("data-page")), int(c.get_attribute("data-entry")))
              for c in page.find_elements(By.CSS_SELECTOR, ".cell.hl")}
    assert len(marked) == 162 + 1
    assert set(firmware) <= marked
    cell(page, *fixture_map["places"]["boot"][0]).click()
    assert len(page.find_elements(By.CSS_SELECTOR, ".cell.hl")) == 1


def test_a_finding_jumps_to_its_cell(page, fixture_map):
    page_index, entry = fixture_map["places"]["broken"][0]
    buttons = page.find_elements(By.CSS_SELECTOR, "#findings li.violation button")
    assert buttons and all("violation: " in b.text for b in buttons)
    target = [b for b in buttons if f"page {page_index} entry {entry} " in b.text]
    assert target
    target[0].click()
    focused = page.switch_to.active_element
    assert (focused.get_attribute("data-page"), focused.get_attribute("data-entry")) == (
        str(page_index), str(entry))
    assert "target" in focused.get_attribute("class")


def test_summary_and_console(page):
    free = str(len(page.find_elements(By.CSS_SELECTOR, '.cell[data-state="free"]')))
    names = [e.text for e in page.find_elements(By.CSS_SELECTOR, "#summary dt")]
    values = [e.text for e in page.find_elements(By.CSS_SELECTOR, "#summary dd")]
    summary = dict(zip(names, values))
    assert summary == {"pages": "4", "pages used": "2", "free entries": free,
                       "fill": summary["fill"], "violations": "1", "notes": summary["notes"]}
    assert int(summary["notes"]) >= 1  # the erased entry
    legend = {e.get_attribute("data-state"): e.text.rsplit(" ", 1)[1]
              for e in page.find_elements(By.CSS_SELECTOR, "#legend li")}
    assert legend["damaged"] == "1" and legend["blob-chunk"] == "162"
    errors = [e for e in page.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []


def test_sample_map_screenshot(browser, tools, tmp_path):
    """The README's picture: the map of examples/sample.csv (KELP_SCREENSHOT=path keeps it)."""
    image = tmp_path / "sample.bin"
    assert run([tools["gen"], "generate", "examples/sample.csv", str(image), "0x6000"],
               cwd=SOURCE).returncode == 0
    html = tmp_path / "sample.html"
    assert run([tools["tool"], "map", str(image), "-o", str(html)]).returncode == 0
    browser.get(html.as_uri())
    assert len(browser.find_elements(By.CSS_SELECTOR, ".cell")) == 6 * 126
    target = os.environ.get("KELP_SCREENSHOT", str(tmp_path / "map.png"))
    browser.set_window_size(1560, 420)
    assert browser.save_screenshot(target)
    assert os.path.getsize(target) > 0
    browser.set_window_size(1400, 900)


def test_a_large_map_opens(browser, tools, tmp_path):
    """16,384 pages of one-entry items: the map opens, draws the rows in view, scrolls."""
    csv = tmp_path / "large.csv"
    rows = 16384 * 124
    with csv.open("w") as out:
        out.write("key,type,encoding,value\nbig,namespace,,\n")
        out.writelines(f"k{i},data,u8,{i % 256}\n" for i in range(rows))
    image = tmp_path / "large.bin"
    assert run([tools["gen"], "generate", str(csv), str(image), str(16384 * 4096)]).returncode == 0
    html = tmp_path / "large.html"
    assert run([tools["tool"], "map", str(image), "-o", str(html)]).returncode == 0
    browser.set_script_timeout(120)
    browser.get(html.as_uri())
    assert browser.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "true"
    assert len(browser.find_elements(By.CSS_SELECTOR, ".row")) == 16384
    drawn = len(browser.find_elements(By.CSS_SELECTOR, ".cell"))
    assert 0 < drawn < 1000 * 126
    browser.execute_script("document.querySelector('.row[data-page=\"12000\"]').scrollIntoView()")
    browser.find_element(By.CSS_SELECTOR, '.cell[data-page="12000"][data-entry="5"]')
    pages = browser.execute_script(
        "return JSON.parse(document.getElementById('kelp-map-data').textContent).pages.length")
    assert pages == 16384
