#!/usr/bin/env python3
"""A generation queue for looking at the results feed by hand or from
scripts/feed_shots.sh: 60 video and 10 picture tasks in every state a card
shows, results made by ffmpeg in the results folder, covers for some of them.

  feed_fixture.py DATA_DIR RESULTS_DIR ORIGIN

DATA_DIR gets queue.jsonl, ledger.jsonl and covers/; ORIGIN is the stand-in
service (fake_generation --clip), whose /files/clip.mp4 serves re-downloads
and whose /files/gone.mp4 answers 404. Prints the task ids of each group as
JSON for the checks that follow.
"""
import json
import os
import shutil
import subprocess
import sys

data, results, origin = sys.argv[1:4]
covers = os.path.join(data, "covers")
os.makedirs(covers, exist_ok=True)
os.makedirs(results, exist_ok=True)
tmp = os.path.join(data, "fixture-src")
os.makedirs(tmp, exist_ok=True)

SOURCES = ["testsrc", "testsrc2", "smptebars", "rgbtestsrc", "pal100bars"]


def ff(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


clips, stills, cov = [], [], []
for i, src in enumerate(SOURCES):
    clip = os.path.join(tmp, f"clip{i}.mp4")
    ff("-f", "lavfi", "-i", f"{src}=size=360x640:rate=25:duration=1", "-pix_fmt", "yuv420p", clip)
    still = os.path.join(tmp, f"still{i}.png")
    ff("-f", "lavfi", "-i", f"{src}=size=640x640:rate=1", "-frames:v", "1", still)
    jpg = os.path.join(tmp, f"cover{i}.jpg")
    ff("-ss", "0.5", "-i", clip, "-frames:v", "1", "-q:v", "3", jpg)
    clips.append(clip)
    stills.append(still)
    cov.append(jpg)

PROMPTS = [
    "A barista pours latte art in slow motion, warm morning light",
    "Street food vendor flips noodles in a wok, steam everywhere, close-up",
    "雨夜的城市街头，霓虹灯倒映在积水里，镜头缓慢推进",
    "Drone shot over terraced rice fields at sunrise, mist in the valleys",
    "A cat chases a laser dot across a wooden floor, playful, 4K",
    "产品展示：白色耳机在旋转台上，柔和的棚拍光线\n第二行说明：无字幕",
]
queue, ledger = [], []
groups = {k: [] for k in ("pending", "running", "queued", "done", "backfill", "redl", "gone",
                          "cleaned", "refunded", "refunding", "image")}
n = 0


def add(group, status, kind="video", cover=None, result=None, url=None, refunded=None):
    global n
    n += 1
    tid = f"gen-{'img' if kind == 'image' else 'vid'}-{n:03d}"
    minute = n
    rec = {"task_id": tid}
    if kind == "image":
        rec.update({"kind": "image", "count": 1 + n % 4, "model": ["tt-image-2.5", "tt-image-2"][n % 2],
                    "out": f"{tid}.png"})
    else:
        rec.update({"kind": "video", "dur": [4, 8, 10, 15][n % 4], "res": "720p",
                    "ratio": ["9:16", "16:9", "1:1", "adaptive"][n % 4], "model": "h3", "out": f"{tid}.mp4"})
    if status is not None:
        rec["status"] = status
    rec["submitted"] = f"2026-12-{10 + minute // 60:02d} {9 + (minute // 60) % 10:02d}:{minute % 60:02d}:00"
    rec["prompt"] = PROMPTS[n % len(PROMPTS)]
    rec["cost"] = 0.75
    rec["charge"] = 1.5
    if refunded is not None:
        rec["refunded"] = refunded
    if url:
        rec["result_url"] = url
    if result is not None:
        shutil.copyfile(result, os.path.join(results, rec["out"]))
    if cover is not None:
        shutil.copyfile(cover, os.path.join(covers, f"{tid}.jpg"))
    queue.append(rec)
    groups[group].append(tid)
    if status == "done" or status == "failed":
        # The ledger books each ended task once, by id and status: the same
        # record, so the watch pass finds it booked.
        ledger.append(dict(rec))


# Video: oldest first in the file, the feed shows newest first.
plan = ([("done", 18)] + [("backfill", 10)] + [("redl", 6)] + [("gone", 2)] + [("cleaned", 2)] +
        [("refunded", 4)] + [("refunding", 4)] + [("queued", 2)] + [("running", 6)] + [("pending", 6)])
order = [g for g, k in plan for _ in range(k)]
# Interleave so that every page holds every state.
order = [order[(i * 37) % len(order)] for i in range(len(order))]
for i, g in enumerate(order):
    s = i % len(SOURCES)
    if g == "done":
        add(g, "done", cover=cov[s], result=clips[s])
    elif g == "backfill":
        add(g, "done", result=clips[s])
    elif g == "redl":
        add(g, "done", url=f"{origin}/files/clip.mp4")
    elif g == "gone":
        add(g, "done", url=f"{origin}/files/gone.mp4")
    elif g == "cleaned":
        add(g, "done")
    elif g == "refunded":
        add(g, "failed", refunded=True)
    elif g == "refunding":
        add(g, "failed")
    elif g == "queued":
        add(g, "queued")
    elif g == "running":
        add(g, "running")
    else:
        add(g, None)
# Pictures: done with and without a cover, one running, one failed.
for i in range(10):
    s = i % len(SOURCES)
    if i < 4:
        add("image", "done", kind="image", cover=cov[s], result=stills[s])
    elif i < 8:
        add("image", "done", kind="image", result=stills[s])
    elif i == 8:
        add("image", "running", kind="image")
    else:
        add("image", "failed", kind="image", refunded=True)

with open(os.path.join(data, "queue.jsonl"), "w", encoding="utf-8") as f:
    for r in queue:
        f.write(json.dumps(r, ensure_ascii=False) + "\n")
with open(os.path.join(data, "ledger.jsonl"), "w", encoding="utf-8") as f:
    for r in ledger:
        f.write(json.dumps(r, ensure_ascii=False) + "\n")
shutil.rmtree(tmp)
print(json.dumps(groups))
