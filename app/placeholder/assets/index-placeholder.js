// Stands in for the front-end until web/ has a build: shows which view the
// page address selects and the shell's version.
const app = document.getElementById('app');
const view = location.hash.slice(1) === 'transfers' ? 'Transfers' : 'Wendrel';
const h = document.createElement('h1');
h.textContent = view;
const p = document.createElement('p');
p.id = 'version';
app.append(h, p);
window.__WENDREL__.appVersion().then((v) => {
  p.textContent = 'version ' + v;
});
