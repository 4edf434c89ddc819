// Long lists drawn a part at a time, for the File Shield and Activity views.
(function () {
  "use strict";

  // ------------------------------------------------------ long lists

  // A list that draws only what fits first and the rest as the user scrolls
  // down to it (or presses "Show more"). Cards are keyed, so a repaint
  // keeps the cards that stay, adds the new ones in their place and drops
  // the gone ones: what is shown is always the first cards of the current
  // list, each once, and the user's scroll position and focus survive.
  //   opts: key(item) unique text, html(item) one card's markup, chunk,
  //   empty markup, more(): asks the holder for more items (may be absent).
  class LongList {
    constructor(el, opts) {
      this.el = el;
      this.opts = opts;
      this.cards = new Map();
      this.shown = 0;
      this.items = [];
      this.total = 0;
      this.empty = false;
      if (!el) return;
      this.bar = document.createElement("div");
      this.bar.className = "list-more hidden";
      this.button = document.createElement("button");
      this.button.type = "button";
      this.button.className = "btn btn-small";
      this.button.textContent = "Show more";
      this.note = document.createElement("span");
      this.note.className = "small muted";
      this.bar.appendChild(this.button);
      this.bar.appendChild(this.note);
      el.parentNode.insertBefore(this.bar, el.nextSibling);
      this.button.addEventListener("click", () => { this.more(); });
      // Coming near the end of what is drawn asks for the next part.
      if (typeof IntersectionObserver === "function") {
        this.watch = new IntersectionObserver((entries) => {
          for (let i = 0; i < entries.length; i++) if (entries[i].isIntersecting) this.more();
        }, { rootMargin: "600px 0px" });
        this.watch.observe(this.bar);
      }
    }

    // `items`: the newest cards held, in list order; `total`: how many the
    // whole list has (more than held when the holder reads it in pages).
    paint(items, total) {
      if (!this.el) return;
      this.items = items;
      this.total = Math.max(total, items.length);
      // Files the count has but none held yet is no empty list.
      if (!this.total) {
        this.cards.clear();
        this.shown = 0;
        PageDom.setHtml(this.el, this.opts.empty);
        this.empty = true;
        this.paintBar();
        return;
      }
      if (this.empty || this.el.__html !== undefined) {
        this.el.innerHTML = "";
        this.el.__html = undefined;
        this.empty = false;
      }
      const keys = this.keysOf(items);
      // Keep the last card the user has reached in view, wherever new ones
      // came in above it.
      let want = Math.max(this.shown, this.opts.chunk);
      if (this.lastKey !== undefined) {
        const at = keys.indexOf(this.lastKey);
        if (at >= 0) want = Math.max(want, at + 1);
      }
      this.draw(items, keys, Math.min(want, items.length));
    }

    keysOf(items) {
      const seen = new Map();
      return items.map(function (item) {
        const k = this.opts.key(item);
        const n = seen.get(k) || 0;
        seen.set(k, n + 1);
        return n ? k + "#" + n : k;
      }, this);
    }

    draw(items, keys, count) {
      const keep = new Map();
      for (let i = 0; i < count; i++) keep.set(keys[i], i);
      this.cards.forEach((card, k) => {
        if (!keep.has(k)) {
          card.remove();
          this.cards.delete(k);
        }
      });
      let next = this.el.firstElementChild;
      let added = null;
      for (let j = 0; j < count; j++) {
        let card = this.cards.get(keys[j]);
        if (!card) {
          if (!added) added = document.createElement("template");
          added.innerHTML = this.opts.html(items[j]);
          card = added.content.firstElementChild;
          this.cards.set(keys[j], card);
        }
        if (card !== next) this.el.insertBefore(card, next);
        else next = next.nextElementSibling;
      }
      this.shown = count;
      this.lastKey = count ? keys[count - 1] : undefined;
      this.paintBar();
    }

    paintBar() {
      if (!this.bar) return;
      const rest = this.total - this.shown;
      PageDom.show(this.bar, rest > 0);
      if (rest > 0) setText2(this.note, "Showing " + this.shown + " of " + this.total);
      // The observer reports only changes; looking again after each part
      // keeps the list filling while its end stays near the window.
      if (this.watch && rest > 0) {
        this.watch.unobserve(this.bar);
        this.watch.observe(this.bar);
      }
    }

    more() {
      if (!this.el || this.shown >= this.total || this.el.offsetParent === null) return;
      if (this.shown < this.items.length) {
        const keys = this.keysOf(this.items);
        this.draw(this.items, keys, Math.min(this.shown + this.opts.chunk, this.items.length));
      } else if (this.opts.more) {
        this.opts.more();
      }
    }
  }

  function setText2(el, text) {
    if (el && el.textContent !== text) el.textContent = text;
  }

  Object.defineProperty(window, "PageList", {
    enumerable: true,
    value: Object.freeze({ LongList }),
  });
})();
