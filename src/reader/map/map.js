'use strict';
(function () {
  const data = JSON.parse(document.getElementById('kelp-map-data').textContent);
  const KINDS = {
    n: ['namespace', 'namespace declaration'], i: ['integer', 'integer'], s: ['string', 'string'],
    c: ['blob-chunk', 'blob chunk'], x: ['blob-index', 'blob index'], f: ['free', 'free'],
    e: ['erased', 'erased'], d: ['damaged', 'damaged'],
  };
  const MAX_ENTRIES = 126;
  const PAGE_SIZE = 4096;
  // Up to this many pages every row is drawn at once; beyond, rows are drawn
  // as they come near the view, so that a large image opens at once.
  const EAGER_PAGES = 256;
  const pagesBox = document.getElementById('pages');
  const detail = document.getElementById('detail');
  const rows = [];
  let marked = null;

  function hex(n) { return '0x' + n.toString(16); }

  function text(tag, content, className) {
    const element = document.createElement(tag);
    element.textContent = content;
    if (className) element.className = className;
    return element;
  }

  // The item covering each entry of a page, by entry.
  function itemsByEntry(page) {
    const at = new Array(MAX_ENTRIES).fill(null);
    for (const item of page.items) {
      for (let e = item[0]; e < item[0] + item[1]; ++e) at[e] = item;
    }
    return at;
  }

  function groupOf(pageIndex, item) {
    return item[6] !== '' ? 'b' + item[6] : 'i' + pageIndex + ':' + item[0];
  }

  function drawCells(p) {
    const row = rows[p];
    if (row.drawn) return;
    row.drawn = true;
    const page = data.pages[p];
    const at = itemsByEntry(page);
    const fragment = document.createDocumentFragment();
    for (let e = 0; e < MAX_ENTRIES; ++e) {
      const cell = document.createElement('div');
      const kind = page.cells[e];
      cell.className = 'cell k-' + kind;
      cell.tabIndex = 0;
      cell.dataset.page = p;
      cell.dataset.entry = e;
      cell.dataset.state = KINDS[kind][0];
      if (at[e]) {
        cell.dataset.group = groupOf(p, at[e]);
        if (cell.dataset.group === marked) cell.classList.add('hl');
      }
      fragment.appendChild(cell);
    }
    row.cells.appendChild(fragment);
  }

  function describe(cell) {
    const p = Number(cell.dataset.page);
    const e = Number(cell.dataset.entry);
    const item = itemsByEntry(data.pages[p])[e];
    let line = 'page ' + p + ' entry ' + e + ' offset ' + hex(p * PAGE_SIZE + 64 + e * 32) +
        ': ' + KINDS[data.pages[p].cells[e]][1];
    if (item) {
      line += ', key `' + item[2] + '`, namespace ' + item[3] + ', type ' + item[4];
      if (item[5] !== '') line += ', value ' + item[5];
      if (item[0] !== e) line += ' (data entry of entry ' + item[0] + ')';
    }
    return line;
  }

  function show(event) {
    if (event.target.classList.contains('cell')) detail.textContent = describe(event.target);
  }

  function mark(group) {
    for (const cell of pagesBox.querySelectorAll('.cell.hl')) cell.classList.remove('hl');
    marked = group;
    if (group === null) return;
    for (const cell of pagesBox.querySelectorAll('.cell')) {
      if (cell.dataset.group === group) cell.classList.add('hl');
    }
  }

  function jump(p, e) {
    drawCells(p);
    const target = e === null ? rows[p].element : rows[p].cells.children[e];
    for (const old of pagesBox.querySelectorAll('.target')) old.classList.remove('target');
    target.classList.add('target');
    target.scrollIntoView({block: 'center'});
    if (e !== null) {
      target.focus({preventScroll: true});
      detail.textContent = describe(target);
    }
  }

  function drawRows() {
    const fragment = document.createDocumentFragment();
    data.pages.forEach(function (page, p) {
      const element = document.createElement('div');
      element.className = 'row';
      element.dataset.page = p;
      const sequence = page.sequence === null ? '-' : page.sequence;
      const fill = Math.round(100 * page.used / MAX_ENTRIES);
      element.appendChild(text('span', 'page ' + p + ' ' + page.state + ' seq ' + sequence +
          ' fill ' + fill + '%', 'label'));
      const cells = document.createElement('div');
      cells.className = 'cells';
      element.appendChild(cells);
      fragment.appendChild(element);
      rows.push({element: element, cells: cells, drawn: false});
    });
    pagesBox.appendChild(fragment);
    if (data.pages.length <= EAGER_PAGES) {
      data.pages.forEach(function (page, p) { drawCells(p); });
      return;
    }
    const observer = new IntersectionObserver(function (entries) {
      for (const entry of entries) {
        if (entry.isIntersecting) drawCells(Number(entry.target.dataset.page));
      }
    }, {rootMargin: '600px 0px'});
    for (const row of rows) observer.observe(row.element);
  }

  function drawSummary() {
    const s = data.summary;
    const total = s.pages * MAX_ENTRIES;
    const fill = total === 0 ? 0 : Math.round(1000 * (total - s.free_entries) / total) / 10;
    const fields = [['pages', s.pages], ['pages used', s.pages_used],
      ['free entries', s.free_entries], ['fill', fill + '%'], ['violations', s.violations],
      ['notes', s.notes]];
    if (s.trailing_bytes > 0) fields.push(['bytes after the last page', s.trailing_bytes]);
    const box = document.getElementById('summary');
    for (const [name, value] of fields) {
      const pair = document.createElement('div');
      pair.appendChild(text('dt', name));
      pair.appendChild(text('dd', String(value)));
      box.appendChild(pair);
    }
  }

  function drawLegend() {
    const counts = {};
    for (const page of data.pages) {
      for (const kind of page.cells) counts[kind] = (counts[kind] || 0) + 1;
    }
    const legend = document.getElementById('legend');
    for (const kind of Object.keys(KINDS)) {
      const item = document.createElement('li');
      item.dataset.state = KINDS[kind][0];
      item.appendChild(text('span', '', 'swatch k-' + kind));
      item.appendChild(text('span', KINDS[kind][1] + ' ' + (counts[kind] || 0)));
      legend.appendChild(item);
    }
  }

  function drawFindings() {
    const list = document.getElementById('findings');
    if (data.findings.length === 0) list.appendChild(text('li', 'none'));
    data.findings.forEach(function ([severity, p, e, message]) {
      const item = document.createElement('li');
      item.className = severity;
      if (p === null || p >= data.pages.length) {
        item.textContent = severity + ': ' + message;
      } else {
        const button = text('button', severity + ': ' + message);
        button.type = 'button';
        button.addEventListener('click', function () { jump(p, e); });
        item.appendChild(button);
      }
      list.appendChild(item);
    });
  }

  drawSummary();
  drawLegend();
  drawRows();
  drawFindings();
  pagesBox.addEventListener('mouseover', show);
  pagesBox.addEventListener('focusin', show);
  pagesBox.addEventListener('click', function (event) {
    const group = event.target.dataset.group;
    if (event.target.classList.contains('cell')) mark(group === undefined ? null : group);
  });
  document.body.dataset.ready = 'true';
})();
