// Bundles the pages into www/: index.html, app.js, app.css, favicon.svg.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] || join(ui, '..', 'www');

mkdirSync(out, { recursive: true });
// Only what this build makes is replaced; data/ and other content stay.
for (const name of readdirSync(out)) {
  if (/^(app\.(js|css)|index\.html|favicon\.svg|.*-[A-Z0-9]{8}\.js)(\.gz)?$/.test(name)) rmSync(join(out, name), { force: true });
}

await build({
  entryPoints: { app: join(ui, 'src', 'main.js') },
  bundle: true,
  minify: true,
  format: 'esm',
  splitting: true,
  chunkNames: '[name]-[hash]',
  target: ['chrome100', 'firefox100', 'safari15'],
  outdir: out,
  legalComments: 'none',
  logLevel: 'warning',
});
for (const name of ['index.html', 'favicon.svg']) copyFileSync(join(ui, name), join(out, name));
for (const name of readdirSync(out)) {
  const path = join(out, name);
  if (statSync(path).isFile()) console.log(`${name.padEnd(12)} ${statSync(path).size} bytes`);
}
