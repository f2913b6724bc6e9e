// Benchmarks of the backend's functions on the local stack (scripts/bench-backend):
//
// 1. overhead: the function's own time for 10 s of audio (request in to the
//    provider call, and provider answer to the response), over real HTTP;
// 2. concurrency: 50 transcribe calls at once from 10 users, every answer
//    and every row checked, and the throughput;
// 3. a 10-minute recording's body (limit raised to 600 s): time and the
//    memory the function holds while it reads it.
//
// Environment as for the functions' tests: MURMO_STANDIN_EXECUTABLE and
// MURMO_TEST_DATABASE_URL.

import { closeDatabases } from "../../backend/supabase/functions/_shared/db.ts";
import { transcribeHandler } from "../../backend/supabase/functions/_shared/handlers.ts";
import { readAudioBody } from "../../backend/supabase/functions/_shared/body.ts";
import {
  addUser,
  clientBody,
  ownerDatabase,
  pcm,
  Standin,
  testConfig,
  userToken,
  wav,
} from "../../backend/supabase/functions/tests/helpers.ts";

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function body(audio: Uint8Array) {
  return JSON.stringify(clientBody(audio));
}

const standin = await Standin.start();
const sql = ownerDatabase();
const users: string[] = [];
for (let i = 0; i < 10; i++) users.push(await addUser(sql, `bench${i}@example.com`));
const tokens = await Promise.all(users.map((u) => userToken(u)));
// The minimum version is read at most every 30 s, as deployed.
const config = { ...testConfig(standin), minVersionCacheMs: 30_000 };
const handler = transcribeHandler({ config });
const server = Deno.serve({ hostname: "127.0.0.1", port: 0, onListen: () => {} }, handler);
const url = `http://127.0.0.1:${server.addr.port}/functions/v1/transcribe`;
let seed = 1000;

async function call(token: string, text: string) {
  const started = performance.now();
  const answer = await fetch(url, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json", "x-app-version": "1.5.6" },
    body: text,
  });
  const json = await answer.json();
  return { status: answer.status, json, ms: performance.now() - started };
}

try {
  // 1. Overhead for 10 s of audio.
  const overheads: number[] = [];
  const totals: number[] = [];
  const runs = 60;
  for (let i = 0; i < runs + 5; i++) {
    const result = await call(tokens[0], body(wav(pcm(10, ++seed))));
    if (result.status !== 200) throw new Error(`overhead run: ${result.status} ${JSON.stringify(result.json)}`);
    if (i < 5) continue; // warm-up
    const latency = result.json.processing.latency_ms;
    overheads.push(latency.total - latency.stt - latency.correction);
    totals.push(result.ms);
  }
  console.log(
    `overhead, 10 s of audio (${runs} runs): function's own time p50 ${percentile(overheads, 50)} ms, ` +
      `p95 ${percentile(overheads, 95)} ms, max ${Math.max(...overheads)} ms; ` +
      `whole request p50 ${percentile(totals, 50).toFixed(1)} ms`,
  );

  // 2. 50 concurrent calls from 10 users.
  await sql`delete from public.transcriptions where user_id in ${sql(users)}`;
  const bodies = Array.from({ length: 50 }, () => body(wav(pcm(5, ++seed))));
  const started = performance.now();
  const results = await Promise.all(bodies.map((text, i) => call(tokens[i % 10], text)));
  const wall = performance.now() - started;
  const failed = results.filter((r) => r.status !== 200 || !r.json.transcription?.id);
  const [{ count }] = await sql`select count(*)::int as count from public.transcriptions where user_id in ${sql(users)}`;
  const ids = new Set(results.map((r) => r.json.transcription?.id));
  console.log(
    `concurrency: 50 calls from 10 users in ${wall.toFixed(0)} ms = ${(50 / (wall / 1000)).toFixed(1)} calls/s; ` +
      `latency p50 ${percentile(results.map((r) => r.ms), 50).toFixed(0)} ms, ` +
      `p95 ${percentile(results.map((r) => r.ms), 95).toFixed(0)} ms; ` +
      `${failed.length} failed, ${count} rows, ${ids.size} distinct ids`,
  );
  if (failed.length || count !== 50 || ids.size !== 50) throw new Error("calls failed or rows were lost");

  // 3. A 10-minute recording.
  const long = body(wav(pcm(600, ++seed)));
  const decodeRuns: number[] = [];
  for (let i = 0; i < 3; i++) {
    const t = performance.now();
    await readAudioBody(new Request("http://x/", { method: "POST", body: long }), {
      field: "audio_wav_base64",
      maxAudioBytes: 600 * 32000 + 4096,
    });
    decodeRuns.push(performance.now() - t);
  }
  const bigHandler = transcribeHandler({ config: { ...config, maxAudioSeconds: 600 } });
  const bigServer = Deno.serve({ hostname: "127.0.0.1", port: 0, onListen: () => {} }, bigHandler);
  const bigUrl = `http://127.0.0.1:${bigServer.addr.port}/functions/v1/transcribe`;
  // The body leaves this process as a stream from a file, so that only the
  // function's share of memory grows while it is read.
  const file = await Deno.makeTempFile();
  await Deno.writeTextFile(file, long);
  const longLength = long.length;
  (globalThis as { gc?: () => void }).gc?.();
  const before = Deno.memoryUsage();
  let peak = before.heapUsed + before.external;
  let peakRss = before.rss;
  // Live memory: collected before each look (with --expose-gc).
  const sampler = setInterval(() => {
    (globalThis as { gc?: () => void }).gc?.();
    const now = Deno.memoryUsage();
    peak = Math.max(peak, now.heapUsed + now.external);
    peakRss = Math.max(peakRss, now.rss);
  }, 2);
  const t = performance.now();
  const upload = await Deno.open(file);
  const answer = await fetch(bigUrl, {
    method: "POST",
    headers: {
      authorization: `Bearer ${tokens[1]}`,
      "content-type": "application/json",
      "x-app-version": "1.5.6",
      "content-length": String(longLength),
    },
    body: upload.readable,
  });
  const json = await answer.json();
  clearInterval(sampler);
  const ms = performance.now() - t;
  await Deno.remove(file);
  await bigServer.shutdown();
  if (answer.status !== 200) throw new Error(`10-minute recording: ${answer.status} ${JSON.stringify(json)}`);
  const mb = (n: number) => (n / 1e6).toFixed(1);
  console.log(
    `10-minute recording: body ${mb(longLength)} MB (WAV ${mb(600 * 32000 + 44)} MB); reading and decoding it ` +
      `${percentile(decodeRuns, 50).toFixed(0)} ms; whole request ${ms.toFixed(0)} ms ` +
      `(stt ${json.processing.latency_ms.stt} ms at the stand-in); live memory at the peak ` +
      `${mb(peak - before.heapUsed - before.external)} MB above the start (resident set ` +
      `${mb(peakRss - before.rss)} MB above)`,
  );
} finally {
  await server.shutdown();
  await sql`delete from auth.users where id in ${sql(users)}`;
  await sql.end();
  await closeDatabases();
  await standin.stop();
}
