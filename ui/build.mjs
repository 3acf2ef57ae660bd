// Bundles the pages into www/: index.html, favicon.svg and the scripts and
// styles, named by a hash of their content (app-3KQ2ZC7A.js) so that a
// browser may keep them for good and a new firmware's pages are new names,
// each with a gzip copy beside it for the browsers that take one.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const ui = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] || join(ui, '..', 'www');

mkdirSync(out, { recursive: true });
// Only what this build makes is replaced; data/ and other content stay.
for (const name of readdirSync(out)) {
  if (/^(app\.(js|css)|index\.html|favicon\.svg|.*-[A-Z0-9]{8}\.(js|css))(\.gz)?$/.test(name)) rmSync(join(out, name), { force: true });
}

const result = await build({
  entryPoints: { app: join(ui, 'src', 'main.js') },
  bundle: true,
  minify: true,
  format: 'esm',
  splitting: true,
  entryNames: '[name]-[hash]',
  chunkNames: '[name]-[hash]',
  target: ['chrome100', 'firefox100', 'safari15'],
  outdir: out,
  legalComments: 'none',
  logLevel: 'warning',
  metafile: true,
});
const entry = (extension) => {
  const path = Object.keys(result.metafile.outputs).find((name) => /\/app-[A-Z0-9]{8}\.(js|css)$/.test(name) && name.endsWith(extension));
  if (!path) throw new Error(`no app${extension} was built`);
  return path.split('/').pop();
};
const page = readFileSync(join(ui, 'index.html'), 'utf8').replace('href="app.css"', `href="${entry('.css')}"`).replace('src="app.js"', `src="${entry('.js')}"`);
if (page.includes('"app.css"') || page.includes('"app.js"')) throw new Error('index.html does not name app.css and app.js as expected');
writeFileSync(join(out, 'index.html'), page);
copyFileSync(join(ui, 'favicon.svg'), join(out, 'favicon.svg'));
for (const name of readdirSync(out)) {
  if (/-[A-Z0-9]{8}\.(js|css)$/.test(name)) writeFileSync(join(out, `${name}.gz`), gzipSync(readFileSync(join(out, name)), { level: 9 }));
}
for (const name of readdirSync(out)) {
  const path = join(out, name);
  if (statSync(path).isFile()) console.log(`${name.padEnd(22)} ${statSync(path).size} bytes`);
}
