"""A headless Chromium for the map tests, and the tools they run."""
import os
import shutil
import tempfile

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def _tool(name):
    build = os.environ.get("KELP_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..",
                                                          "build", "release"))
    return os.path.abspath(os.path.join(build, name))


@pytest.fixture(scope="session")
def tools():
    return {"gen": _tool("kelp_partition_gen"), "tool": _tool("kelp_partition_tool")}


@pytest.fixture(scope="session")
def browser():
    profile = tempfile.mkdtemp(prefix="kelp_chromium_")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--user-data-dir=" + profile, "--window-size=1400,900"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
