#!/usr/bin/python3
"""The demo's page in a real browser (Debian's Chromium, headless, driven
through chromedriver by Selenium): serves the built page on a free port of
127.0.0.1 and checks what a person sees there against the native demo run
headless with the same frames and keys: the canvas's pixels, byte for byte
after the colour table, and the text panel, exactly the program's text.

  browser_test.py --web DIR --demo VELDO_DEMO [--assets DIR] [--page-shot FILE.png]

DIR holds index.html and the two scripts it chooses from (the WebAssembly
and the assets inside): veldo-web-simd.js, whose span loops run in SIMD128
vectors, and veldo-web.js, the scalar one; VELDO_DEMO is the native program and
--assets the folder with its meshes and textures (default: the program's
folder). --page-shot writes a picture of the page after the interactive run.
"""

import argparse
import base64
import functools
import http.server
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common import utils as selenium_utils

WIDTH, HEIGHT = 320, 200
failures = []
# The two modules: the script the page fetches, the span loops it runs (the
# canvas's data-spans) and the line under the status line.
SIMD = ('veldo-web-simd.js', 'WASM', 'SIMD128 WebAssembly')
SCALAR = ('veldo-web.js', 'scalar', 'scalar WebAssembly (?simd=0)')
NO_SIMD = ('veldo-web.js', 'scalar', 'scalar WebAssembly (no SIMD128 here)')


def fail(message):
    print(f'browser test: FAIL: {message}', file=sys.stderr, flush=True)
    failures.append(message)


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {'.html': 'text/html', '.js': 'text/javascript',
                      '.wasm': 'application/wasm', '': 'application/octet-stream'}

    def log_message(self, *args):
        pass


class Untyped(Quiet):
    """A server that names no type for any file, as some static servers do for .wasm."""

    def send_header(self, keyword, value):
        if keyword.lower() != 'content-type':
            super().send_header(keyword, value)


def serve(root, handler_class=Quiet):
    """A static server for the page's folder on a free port of 127.0.0.1."""
    handler = functools.partial(handler_class, directory=root)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def decode_indexed_png(data):
    """The RGBA bytes of an 8-bit indexed PNG, as the demo's screenshots are."""
    pos, width, height, palette, idat = 8, 0, 0, b'', []
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], 'big')
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height = int.from_bytes(body[0:4], 'big'), int.from_bytes(body[4:8], 'big')
            if body[8] != 8 or body[9] != 3 or body[12] != 0:
                raise ValueError('not an 8-bit indexed PNG')
        elif kind == b'PLTE':
            palette = body
        elif kind == b'IDAT':
            idat.append(body)
        pos += 12 + length
    raw = zlib.decompress(b''.join(idat))
    prev = bytearray(width)
    rgba = bytearray(width * height * 4)
    for y in range(height):
        start = y * (width + 1)
        kind, row = raw[start], raw[start + 1:start + 1 + width]
        out = bytearray(width)
        for x in range(width):
            a = out[x - 1] if x else 0
            b = prev[x]
            c = prev[x - 1] if x else 0
            p = (0, a, b, (a + b) >> 1, paeth(a, b, c))[kind]
            out[x] = (row[x] + p) & 255
        for x, index in enumerate(out):
            at = (y * width + x) * 4
            rgba[at:at + 4] = palette[3 * index:3 * index + 3] + b'\xff'
        prev = out
    return width, height, bytes(rgba)


def headless(o, keys, frames):
    """The native demo run headless with a key script: its screenshot's pixels and its text."""
    with tempfile.TemporaryDirectory(prefix='veldo-browser-') as work:
        shot = os.path.join(work, 'shot.png')
        args = [o.demo, '--headless', '--screenshot', shot]
        if frames:
            args += ['--frames', str(frames)]
        if keys:
            args += ['--keys', keys]
        run = subprocess.run(args, cwd=o.assets, stdin=subprocess.DEVNULL,
                             capture_output=True, check=False)
        if run.returncode != 0:
            raise RuntimeError(f'{" ".join(args)}: {run.stderr.decode()}')
        with open(shot, 'rb') as f:
            _, _, rgba = decode_indexed_png(f.read())
        return rgba, run.stdout.decode()


class LoopbackService(Service):
    """chromedriver reached at 127.0.0.1, not by the name localhost, which a
    machine without /etc/hosts (a fresh debootstrap root) cannot resolve."""

    @property
    def service_url(self):
        return f'http://127.0.0.1:{self.port}'

    def is_connectable(self):
        return selenium_utils.is_connectable(self.port, '127.0.0.1')


class Page:
    """One Chromium with a page at a fixed viewport; every check goes through it."""

    def __init__(self, chromium, chromedriver):
        # Chromium is started here and chromedriver attached to it at
        # 127.0.0.1: left to itself, chromedriver reaches the browser it
        # starts by the name localhost, which a machine without /etc/hosts
        # (a fresh debootstrap root) cannot resolve.
        self.profile = tempfile.mkdtemp(prefix='veldo-chromium-')
        port = free_port()
        args = [chromium, '--headless=new', '--disable-gpu', '--window-size=1300,900',
                '--remote-debugging-address=127.0.0.1', f'--remote-debugging-port={port}',
                f'--user-data-dir={self.profile}', '--no-first-run', 'about:blank']
        if os.geteuid() == 0:
            args.insert(1, '--no-sandbox')  # Chromium's sandbox refuses root
        self.browser = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not selenium_utils.is_connectable(port, '127.0.0.1'):
            if self.browser.poll() is not None or time.monotonic() > deadline:
                self.browser.kill()
                raise WebDriverException(f'{chromium} opened no debugging port')
            time.sleep(0.05)
        options = webdriver.ChromeOptions()
        options.debugger_address = f'127.0.0.1:{port}'
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        try:
            self.driver = webdriver.Chrome(service=LoopbackService(chromedriver), options=options)
        except WebDriverException:
            self.browser.kill()
            raise
        self.errors = []
        self.name = ''
        self.hidden_simd = None

    def open(self, url, width=1300, height=440, name=None, without_simd=False):
        self.collect()
        if self.hidden_simd is not None:
            self.driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument',
                                        {'identifier': self.hidden_simd})
            self.hidden_simd = None
        if without_simd:
            # A browser without SIMD128 refuses the page's probe, the one
            # module the page validates itself.
            self.hidden_simd = self.driver.execute_cdp_cmd(
                'Page.addScriptToEvaluateOnNewDocument',
                {'source': 'WebAssembly.validate = () => false;'})['identifier']
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})
        self.name = name if name is not None else url
        self.driver.get('about:blank')
        self.driver.get(url)

    def collect(self):
        """Console errors and uncaught exceptions of the page so far."""
        for entry in self.driver.get_log('browser'):
            if entry['level'] == 'SEVERE':
                self.errors.append(f'{self.name}: {entry["message"]}')

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def dataset(self):
        return self.js("return Object.assign({}, document.getElementById('screen').dataset)")

    def until(self, what, test, arg=None, timeout=10):
        """Waits until the function `test(arg)` holds in the page."""
        deadline = time.monotonic() + timeout
        while not self.js(f'return ({test})(arguments[0])', arg):
            if time.monotonic() > deadline:
                raise RuntimeError(f'{self.name}: {what} (state {self.dataset()})')
            time.sleep(0.02)

    def wait_state(self, *states):
        self.until(f'the page never reached {" or ".join(states)}',
                   "(s) => s.includes(document.getElementById('screen').dataset.state)", list(states))

    def frames_reached(self, n, what):
        self.until(what, "(n) => Number(document.getElementById('screen').dataset.frames) >= n", n)

    def state(self):
        seen = self.js("""
            const canvas = document.getElementById('screen');
            const pixels = canvas.getContext('2d').getImageData(0, 0, 320, 200).data;
            let bytes = '';
            for (let i = 0; i < pixels.length; i += 8192) {
              bytes += String.fromCharCode.apply(null, pixels.subarray(i, i + 8192));
            }
            return {state: canvas.dataset.state, frames: Number(canvas.dataset.frames),
                    keys: canvas.dataset.keys, spans: canvas.dataset.spans,
                    module: document.getElementById('module').textContent,
                    scripts: Array.from(document.scripts).filter((s) => s.src)
                        .map((s) => s.src.replace(/^.*\//, '')),
                    fetched: performance.getEntriesByType('resource')
                        .map((e) => e.name.replace(/^.*\//, '')).filter((n) => n.endsWith('.js')),
                    text: document.getElementById('text').textContent, pixels: btoa(bytes)};""")
        seen['pixels'] = base64.b64decode(seen['pixels'])
        return seen

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def quit(self):
        self.collect()
        self.driver.quit()
        self.browser.kill()
        self.browser.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def same_pixels(what, seen, expected):
    differing = [i for i in range(len(expected)) if seen[i] != expected[i]]
    if differing:
        p = differing[0] >> 2
        fail(f'{what}: {len(differing)} of {len(expected)} canvas bytes differ from the headless '
             f'screenshot, first at pixel ({p % WIDTH}, {p // WIDTH})')


def lit(pixels):
    return sum(1 for i in range(0, len(pixels), 4) if pixels[i] | pixels[i + 1] | pixels[i + 2])


def same_text(what, seen, expected, frames):
    """The text up to the report is the program's own, as piped; the panel is
    the page's terminal, so the report starts on a fresh line there, as it does
    natively on a terminal. The report's figures come from the clock, so only
    its frames and its form are compared."""
    before = expected[:expected.index('There were: ')] + '\n'
    form = re.compile(rf'There were: \d+\.\d seconds and {frames} frames\n\d+\.\d fps\n')
    if not seen.startswith(before) or not form.fullmatch(seen[len(before):]):
        fail(f"{what}: the text panel is not the program's text:\n{seen}\n-- expected --\n{expected}")


def loaded(what, seen, module, http=True):
    """The page fetched the one module it chose, and runs that module's loops.
    (A page from file:// records no fetches; its script element says.)"""
    script, spans, kind = module
    if seen['scripts'] != [script] or (http and seen['fetched'] != [script]):
        fail(f'{what}: the page loaded {seen["scripts"]} (fetched {seen["fetched"]}), '
             f'not {script} alone')
    if seen['spans'] != spans:
        fail(f"{what}: the span loops are '{seen['spans']}', not '{spans}'")
    if seen['module'] != kind:
        fail(f"{what}: the page says it runs '{seen['module']}', not '{kind}'")


def scripted(o, page, url, keys, frames, what, module=SIMD):
    """A scripted run: the page ends by itself on the headless program's last
    frame and text."""
    page.open(url, name=what)
    page.wait_state('ended', 'failed')
    seen = page.state()
    loaded(what, seen, module, url.startswith('http'))
    expected, text = headless(o, keys, frames)
    if seen['state'] != 'ended':
        fail(f'{what}: the run did not end: {seen["text"]}')
    if lit(seen['pixels']) < 1000:
        fail(f'{what}: the canvas is (nearly) black')
    same_pixels(what, seen['pixels'], expected)
    same_text(what, seen['text'], text, frames)
    return seen['pixels']


def status_is(page, words, when):
    seen = page.js("return document.getElementById('status').textContent")
    if seen != words:
        fail(f"{when}: the status line says '{seen}', not '{words}'")


def replayed(o, page, what):
    """The run the page just ended, replayed headless with the keys its loop read."""
    seen = page.state()
    expected, text = headless(o, seen['keys'], 0)
    same_pixels(f'{what} (keys {seen["keys"]})', seen['pixels'], expected)
    same_text(f'{what} (keys {seen["keys"]})', seen['text'], text, seen['frames'])
    return seen


def tap(page, selector):
    page.driver.find_element(By.CSS_SELECTOR, selector).click()


def layout(page):
    return page.js("""
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const canvas = document.getElementById('screen');
        const buttons = Array.from(document.querySelectorAll('#keys button'));
        return {canvas: box('screen'), text: box('text'), keys: box('keys'),
                rendering: getComputedStyle(canvas).imageRendering,
                scrollWidth: document.documentElement.scrollWidth,
                innerWidth: window.innerWidth,
                buttons: buttons.map((b) => [b.textContent, b.getBoundingClientRect().right,
                                             b.getBoundingClientRect().width])};""")


def run_checks(o, page, base, bare):
    # Scripted runs: the start key counts as pressed, the canvas keeps the
    # last frame. 't' in frame 10 rebuilds the palette, so a stale colour
    # table shows; without it the picture must differ.
    with_t = scripted(o, page, base + '?frames=40&keys=10:t', '10:t', 40, '?frames=40&keys=10:t')
    without = scripted(o, page, base + '?frames=40', '', 40, '?frames=40')
    if with_t == without:
        fail("the key 't' in frame 10 did not change the picture")
    # The page loads the SIMD128 module by default (above); ?simd=0 loads the
    # scalar one, which draws the same frames: these, and a frame zoomed in
    # (30 times '+') far enough for spans that the vector loops draw, with
    # the texture + environment and translucent Gouraud fillers.
    scalar = scripted(o, page, base + '?simd=0&frames=40&keys=10:t', '10:t', 40,
                      '?simd=0&frames=40&keys=10:t', SCALAR)
    if scalar != with_t:
        fail('the scalar module draws another frame than the SIMD128 one')
    mixed = ','.join(f'{frame}:plus' for frame in range(1, 31)) + ',1:e,1:2,1:l'
    pictures = [scripted(o, page, f'{base}?{simd}frames=45&keys={mixed}', mixed, 45,
                         f'?{simd}frames=45, zoomed in', module)
                for simd, module in [('', SIMD), ('simd=0&', SCALAR)]]
    if pictures[0] != pictures[1]:
        fail('zoomed in, the scalar module draws another frame than the SIMD128 one')
    # A browser without SIMD128 gets the scalar module, and the page says so.
    page.open(base, name='(no SIMD128)', without_simd=True)
    page.wait_state('waiting')
    loaded('(no SIMD128)', page.state(), NO_SIMD)
    # The same from a double-click (file://), and from a server that names
    # no type for any file.
    scripted(o, page, f'file://{o.web}/index.html?frames=40&keys=10:t', '10:t', 40, 'file://')
    scripted(o, page, bare + '?frames=40&keys=10:t', '10:t', 40, 'untyped server')
    # A malformed frame count or script is refused as the program refuses
    # it, word for word, in one line.
    for query in ['frames=40&keys=10:tt', 'frames=abc', 'frames=0', 'frames=40&keys=']:
        page.open(f'{base}?{query}', name=f'?{query}')
        page.wait_state('failed')
        args = ['--' + a for a in query.split('&')]
        native = subprocess.run([o.demo, '--headless'] + args, cwd=o.assets, capture_output=True,
                                stdin=subprocess.DEVNULL, check=False).stderr.decode()
        seen = page.state()['text']
        if not native.startswith('veldo-demo: ') or not seen.endswith(native):
            fail(f"?{query}: the page says '{seen}', the program '{native}'")

    # A person's run: the page waits for the start key, keys from the page
    # reach the loop, Esc shows the report. The keys the loop read, replayed
    # headless, give the same last frame.
    page.open(base, name='(a person)')
    page.wait_state('waiting')
    seen = page.state()
    if not seen['text'].endswith('Hit any key to begin'):
        fail(f'the page does not wait: {seen["text"]}')
    status_is(page, 'press a key or tap to start', 'waiting')
    time.sleep(0.2)
    if page.dataset()['state'] != 'waiting':
        fail('the run began without a key')
    page.keys(Keys.ENTER)
    page.frames_reached(5, 'no frames after the start key')
    status_is(page, 'running: Esc ends', 'running')
    page.keys('e')
    page.until("the key 'e' did not reach the frame loop",
               "(k) => document.getElementById('screen').dataset.keys.includes(k)", ':e')
    page.frames_reached(60, 'the frames stopped')
    page.keys(Keys.ESCAPE)
    page.wait_state('ended')
    status_is(page, 'ended: press a key or tap to run again', 'ended')
    seen = replayed(o, page, 'keys from the keyboard')
    if not re.fullmatch(r'\d+:e,\d+:esc', seen['keys']):
        fail(f"keys read by the loop: '{seen['keys']}'")
    # Shown 4:3 by a whole factor (each row 1.2 times as many screen rows on
    # average), without smoothing.
    look = layout(page)
    factor = look['canvas']['width'] / WIDTH
    if factor != int(factor) or look['canvas']['height'] != 240 * factor or \
            look['rendering'] != 'pixelated':
        fail(f'the canvas is shown at {look["canvas"]["width"]} x {look["canvas"]["height"]}, '
             f'{look["rendering"]}, not 4:3 by a whole factor')
    if o.page_shot:
        page.driver.save_screenshot(o.page_shot)
    # After Esc a key runs the program again, without a reload: its text
    # anew, its frames from the first.
    page.keys(Keys.ENTER)
    page.frames_reached(5, 'no second run after a key')
    if not page.state()['text'].startswith(seen['text'][:seen['text'].index('Hit any key')]):
        fail('the second run does not show the program\'s text anew')
    page.frames_reached(30, 'the second run stopped')
    page.keys(Keys.ESCAPE)
    page.wait_state('ended')
    replayed(o, page, 'the second run')

    # Square pixels on request.
    page.open(base + '?aspect=square', name='?aspect=square')
    page.wait_state('waiting')
    look = layout(page)
    if look['canvas']['height'] * 320 != look['canvas']['width'] * 200:
        fail(f'?aspect=square shows the canvas at {look["canvas"]["width"]} x {look["canvas"]["height"]}')

    # The on-screen buttons: a tap starts the run, 't' and Esc act as the
    # keys do: the keys the loop read, replayed headless, give the same
    # frames and report.
    page.open(base, name='(buttons)')
    page.wait_state('waiting')
    tap(page, '#screen')
    page.frames_reached(2, 'a tap did not start the run')
    tap(page, '#keys button[data-code="116"]')
    page.until("the button 't' did not reach the frame loop",
               "(k) => document.getElementById('screen').dataset.keys.includes(k)", ':t')
    page.frames_reached(40, 'the frames stopped')
    tap(page, '#keys button[data-code="27"]')
    page.wait_state('ended')
    seen = replayed(o, page, 'the buttons')
    if not re.fullmatch(r'\d+:t,\d+:esc', seen['keys']):
        fail(f"keys the buttons gave the loop: '{seen['keys']}'")

    # Windows of every size: the canvas first at the largest whole factor
    # that fits, the text wrapped, no sideways scrolling, every button there.
    for width, height, want, where in [(390, 844, 320, 'above'), (360, 640, 320, 'above'),
                                       (700, 900, 640, 'above'), (1024, 768, 640, 'above'),
                                       (820, 1180, 640, 'above'), (1300, 440, 320, 'beside')]:
        what = f'{width} x {height}'
        page.open(base, width, height, name=what)
        page.wait_state('waiting')
        look = layout(page)
        canvas, text, keys = look['canvas'], look['text'], look['keys']
        if look['scrollWidth'] > look['innerWidth']:
            fail(f'{what}: the page is {look["scrollWidth"]} px wide, it scrolls sideways')
        if canvas['width'] != want:
            fail(f'{what}: the canvas is {canvas["width"]} px wide, not {want}')
        if text['right'] > look['innerWidth']:
            fail(f'{what}: the text runs out of the window, to {text["right"]} px')
        if where == 'above' and not 0 <= text['top'] - keys['bottom'] <= 24:
            fail(f'{what}: the text is not right under the picture and its buttons '
                 f'({text["top"] - keys["bottom"]} px below)')
        if where == 'beside' and not text['left'] >= canvas['right']:
            fail(f'{what}: the text is not beside the picture')
        labels = [b[0] for b in look['buttons']]
        if labels != ['Esc', 't', 'e', 'z', '1', '2', 'c', 'l', '+', '-']:
            fail(f'{what}: the buttons are {labels}')
        if any(right > look['innerWidth'] or w < 32 for _, right, w in look['buttons']):
            fail(f'{what}: a button is outside the window or too small to tap')


def load_failure(o, page):
    """A page whose script is missing says so on the page."""
    with tempfile.TemporaryDirectory(prefix='veldo-page-') as folder:
        shutil.copy(os.path.join(o.web, 'index.html'), folder)
        page.open(f'file://{folder}/index.html', 600, 400, name='(no script)')
        try:
            page.until('no word of the missing script on the page',
                       "() => document.getElementById('status').textContent.includes("
                       "'could not load veldo-web-simd.js')", timeout=5)
        except RuntimeError as e:
            fail(str(e))
        look = layout(page)
        if look['scrollWidth'] > look['innerWidth']:
            fail('the words of the failure make the page scroll sideways')
        page.collect()
        page.errors = [e for e in page.errors if not e.startswith('(no script)')]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--web', required=True)
    parser.add_argument('--demo', required=True)
    parser.add_argument('--assets')
    parser.add_argument('--page-shot')
    o = parser.parse_args()
    o.web, o.demo = os.path.realpath(o.web), os.path.realpath(o.demo)
    o.assets = os.path.realpath(o.assets or os.path.dirname(o.demo))
    chromium = shutil.which('chromium') or shutil.which('chromium-browser')
    chromedriver = shutil.which('chromedriver')
    if not chromium or not chromedriver:
        print('browser test: FAIL: no chromium and chromedriver on PATH', file=sys.stderr)
        return 1
    server = serve(o.web)
    base = f'http://127.0.0.1:{server.server_address[1]}/'
    untyped = serve(o.web, Untyped)
    bare = f'http://127.0.0.1:{untyped.server_address[1]}/'
    try:
        page = Page(chromium, chromedriver)
    except WebDriverException as e:
        print(f'browser test: FAIL: Chromium did not start: {e.msg}', file=sys.stderr)
        return 1
    try:
        run_checks(o, page, base, bare)
        load_failure(o, page)
    except (RuntimeError, WebDriverException) as e:
        fail(str(e))
    finally:
        page.quit()
        server.shutdown()
        untyped.shutdown()
    for error in page.errors:
        fail(f'console: {error}')
    if failures:
        return 1
    print('browser test: passed (scripted runs over HTTP and from file://, the SIMD128 and '
          'the scalar module, keys and buttons, a second run, layouts from 360 px up, '
          'a missing script)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
